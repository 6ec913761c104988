// SPDX-License-Identifier: GPL-3.0-or-later
// A user hook (callbacks, an observer, a transport) that voice threads call without holding any
// lock, and that the control thread replaces safely: once Set has returned, no thread calls the
// previous hook any more, so its owner may free it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvale::voice {

template <typename Hook>
class HookSlot {
public:
    HookSlot() = default;
    explicit HookSlot(Hook hook) : hook_(std::move(hook)) {}
    HookSlot(const HookSlot&) = delete;
    HookSlot& operator=(const HookSlot&) = delete;

    // Calls `use(hook)` with a copy of the current hook, outside the lock. The lock is held only
    // to copy the hook and to count the call in and out.
    template <typename Fn>
    decltype(auto) Use(Fn&& use)
    {
        Pass pass(*this);
        return use(pass.hook);
    }

    // Replaces the hook, then waits until every call that started with an older one has
    // returned. A hook may replace its own slot from inside a call: its own call is not waited for.
    void Set(Hook hook)
    {
        std::lock_guard setLock(setMutex_);
        std::unique_lock lock(mutex_);
        hook_ = std::move(hook);
        const unsigned old = generation_ & 1U;
        ++generation_;
        const unsigned own = OwnCalls(old);
        drained_.wait(lock, [&] { return active_[old] <= own; });
    }

    Hook Get() const
    {
        std::lock_guard lock(mutex_);
        return hook_;
    }

private:
    // Calls of this slot on the current thread, by generation parity (nested calls included).
    struct ThreadCalls {
        const void* slot = nullptr;
        unsigned count[2] = {0, 0};
    };
    static ThreadCalls& Mine()
    {
        thread_local ThreadCalls calls;
        return calls;
    }
    unsigned OwnCalls(unsigned parity) const
    {
        const ThreadCalls& calls = Mine();
        return calls.slot == this ? calls.count[parity] : 0U;
    }

    struct Pass {
        explicit Pass(HookSlot& owner) : slot(owner)
        {
            {
                std::lock_guard lock(slot.mutex_);
                parity = slot.generation_ & 1U;
                ++slot.active_[parity];
                hook = slot.hook_;
            }
            ThreadCalls& calls = Mine();
            saved = calls;
            if (calls.slot != &slot) {
                calls = ThreadCalls{&slot, {0, 0}};
            }
            ++calls.count[parity];
        }
        ~Pass()
        {
            ThreadCalls& calls = Mine();
            --calls.count[parity];
            if (saved.slot != &slot) {
                calls = saved;
            }
            std::lock_guard lock(slot.mutex_);
            if (--slot.active_[parity] == 0) {
                slot.drained_.notify_all();
            }
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        HookSlot& slot;
        unsigned parity = 0;
        Hook hook{};
        ThreadCalls saved;
    };

    std::mutex setMutex_;  // one replacement at a time, so only two generations are ever live
    mutable std::mutex mutex_;
    std::condition_variable drained_;
    Hook hook_{};
    unsigned generation_ = 0;
    unsigned active_[2] = {0, 0};
};

}  // namespace orvale::voice

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/engine_events.h"

#include <utility>

#include "engine/sip_engine.h"

namespace orvale::app {

// The observer proper: copies each callback's values and queues the signal on the owner.
class EngineEvents::Relay : public SipEngineStateObserver {
public:
    // owner_ owns this relay through a unique_ptr, so the raw pointer never outlives it.
    explicit Relay(EngineEvents* owner) : owner_(owner) {}

    void OnEngineState(int state) override
    {
        // Every callback captures its arguments by value; nothing points back into the engine once
        // it returns.
        Later([o = owner_, state] { emit o->engineState(state); });
    }
    void OnRegistrationState(int state, int code) override
    {
        Later([o = owner_, state, code] { emit o->registrationState(state, code); });
    }
    // A null peer becomes empty text rather than an error.
    void OnNewCall(int direction, const char* peer, bool video) override
    {
        // The engine's text lives only during the callback.
        Later([o = owner_, direction, text = QString::fromUtf8(peer != nullptr ? peer : ""),
               video] { emit o->newCall(direction, text, video); });
    }
    void OnCallProgress() override
    {
        Later([o = owner_] { emit o->callProgress(); });
    }
    void OnCallRinging() override
    {
        Later([o = owner_] { emit o->callRinging(); });
    }
    void OnCallConnected() override
    {
        Later([o = owner_] { emit o->callConnected(); });
    }
    void OnCallPaused() override
    {
        Later([o = owner_] { emit o->callPaused(); });
    }
    void OnCallResuming() override
    {
        Later([o = owner_] { emit o->callResuming(); });
    }
    void OnCallEnded() override
    {
        Later([o = owner_] { emit o->callEnded(); });
    }
    void OnCallFailed(int code) override
    {
        Later([o = owner_, code] { emit o->callFailed(code); });
    }
    void OnNetworkQuality(int rtt_ms) override
    {
        Later([o = owner_, rtt_ms] { emit o->networkQuality(rtt_ms); });
    }
    void OnDtmfReceived(char digit) override
    {
        Later([o = owner_, digit] { emit o->dtmfReceived(digit); });
    }
    void OnCallLogUpdated(const CallRecord* record) override
    {
        // A null record queues no signal at all.
        if (record == nullptr) {
            return;
        }
        // A copy: the engine's record is valid only during the callback.
        EngineCallLog log;
        log.from = QString::fromUtf8(record->from);
        log.to = QString::fromUtf8(record->to);
        log.status = record->status;
        log.direction = record->direction;
        log.duration = record->duration;
        log.startDate = QString::fromUtf8(record->start_date);
        log.recordFile = QString::fromUtf8(record->record_file);
        log.tag = record->tag;
        // The copy is moved into the queued lambda, which emits it later from the event loop.
        Later([o = owner_, log = std::move(log)] { emit o->callLogUpdated(log); });
    }
    void OnReserved(int a, int b) override
    {
        Later([o = owner_, a, b] { emit o->reserved(a, b); });
    }

private:
    // Runs `emitter` from the event loop, after the engine's callback has returned; dropped when
    // the owner is gone by then.
    template <typename F>
    void Later(F&& emitter)
    {
        // Posting with owner_ as context queues the call to the owner's thread even when the
        // engine runs there too, and calls posted to one receiver run in posting order, so the
        // signals keep the order of the callbacks.
        QMetaObject::invokeMethod(owner_, std::forward<F>(emitter), Qt::QueuedConnection);
    }

    EngineEvents* owner_;
};

EngineEvents::EngineEvents(QObject* parent) : QObject(parent), relay_(std::make_unique<Relay>(this))
{
    // Registering the type lets queued connections carry EngineCallLog through the event queue.
    qRegisterMetaType<orvale::app::EngineCallLog>();
}

EngineEvents::~EngineEvents() = default;

SipEngineStateObserver* EngineEvents::Observer() const
{
    // Ownership stays here; the pointer is valid only as long as this object lives.
    return relay_.get();
}

}  // namespace orvale::app

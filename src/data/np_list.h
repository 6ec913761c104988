// SPDX-License-Identifier: GPL-3.0-or-later
// The list of data pointers shared by the configuration store and the server list: a thin layer
// over std::list that keeps the operations and messages of the original list module. The list
// never owns its data.
#pragma once

#include <cstddef>
#include <cstdio>
#include <list>

namespace orvale {

template <typename T>
class NpList {
public:
    using iterator = typename std::list<T*>::iterator;
    using const_iterator = typename std::list<T*>::const_iterator;

    void Append(T* data) { nodes_.push_back(data); }
    void Prepend(T* data) { nodes_.push_front(data); }

    // Inserts before the node holding `before`; at the end when there is none.
    void InsertBefore(const T* before, T* data) { nodes_.insert(FindNode(before), data); }

    // New data goes before the first node for which compare(data, node) <= 0.
    template <typename Compare>
    void InsertSorted(T* data, Compare compare)
    {
        auto it = nodes_.begin();
        while (it != nodes_.end() && compare(data, *it) > 0) {
            ++it;
        }
        nodes_.insert(it, data);
    }

    // Removes the first node holding `data`; an unknown pointer is reported and changes nothing.
    bool Remove(const T* data)
    {
        const auto it = FindNode(data);
        if (it == nodes_.end()) {
            std::printf("np_list_remove: no element with %p data was in the list\n",
                        static_cast<const void*>(data));
            std::fflush(stdout);
            return false;
        }
        nodes_.erase(it);
        return true;
    }

    bool Find(const T* data) const { return FindNode(data) != nodes_.end(); }
    size_t Size() const { return nodes_.size(); }
    bool Empty() const { return nodes_.empty(); }

    template <typename Function>
    void ForEach(Function function) const
    {
        for (T* data : nodes_) {
            function(data);
        }
    }

    template <typename Function, typename Argument>
    void ForEach2(Function function, Argument argument) const
    {
        for (T* data : nodes_) {
            function(data, argument);
        }
    }

    // The data at `index`, or null (with a message) past the end.
    T* NthData(size_t index) const
    {
        if (index >= nodes_.size()) {
            std::printf("np_list_nth_data: no such index in list.\n");
            std::fflush(stdout);
            return nullptr;
        }
        auto it = nodes_.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(index));
        return *it;
    }

    // Drops every node; the data stays with its owner.
    void Free() { nodes_.clear(); }

    iterator begin() { return nodes_.begin(); }
    iterator end() { return nodes_.end(); }
    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }

private:
    iterator FindNode(const T* data)
    {
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
            if (*it == data) {
                return it;
            }
        }
        return nodes_.end();
    }
    const_iterator FindNode(const T* data) const
    {
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
            if (*it == data) {
                return it;
            }
        }
        return nodes_.end();
    }

    std::list<T*> nodes_;
};

}  // namespace orvale

// SPDX-License-Identifier: GPL-3.0-or-later
// In-process window tests: hands every posted event to its receiver now, instead of giving the
// event loop a while. A queued signal, a posted command or a layout request has been handled once
// DeliverPostedEvents() returns, and so have the events those handlers posted in turn.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace orvale::test {

namespace detail {

// Counts every event the application hands to any object while it is installed.
class DeliveryCounter : public QObject {
public:
    DeliveryCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override
    {
        ++delivered;
        return false;
    }
    int delivered = 0;
};

}  // namespace detail

// QCoreApplication::sendPostedEvents() leaves the events posted during its own run for the next
// call, so it runs again until a round delivers nothing. Deferred deletions stay queued: Qt hands
// them over only from an event loop.
inline void DeliverPostedEvents()
{
    detail::DeliveryCounter counter;
    for (int round = 0; round < 100; ++round) {
        counter.delivered = 0;
        QCoreApplication::sendPostedEvents();
        if (counter.delivered == 0) {
            return;
        }
    }
}

}  // namespace orvale::test

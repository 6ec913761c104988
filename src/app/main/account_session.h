// SPDX-License-Identifier: GPL-3.0-or-later
// AccountSession: one login of an account, from the registration that logs it in to the logout or
// the exit. It holds the account's user store open for the login and runs the login's workers
// (balance, advertisement). Their results come back as signals of this object only, so ending the
// session cancels the workers' requests, joins them and drops whatever they still had to say:
// nothing of one login reaches the window of the next.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>

#include "app/main/workers.h"

namespace orvale::app {

class AccountSession : public QObject {
    Q_OBJECT

public:
    // Delays of the workers after they are asked for.
    static constexpr std::chrono::milliseconds kBalanceDelay{2000};
    static constexpr std::chrono::milliseconds kAdvertisementDelay{3000};

    // Opens the account's folders and user store (see IsStoreOpen).
    AccountSession(QString account, QString password, QObject* parent = nullptr);
    // Cancels and joins the workers, then closes the user store.
    ~AccountSession() override;
    AccountSession(const AccountSession&) = delete;
    AccountSession& operator=(const AccountSession&) = delete;

    const QString& Account() const { return account_; }
    const QString& Password() const { return password_; }
    // False when the user store could not be opened; the login goes on without lists.
    bool IsStoreOpen() const { return storeOpen_; }

    // The last balance the service gave this login (0 until then).
    double Balance() const { return balance_; }
    // One balance request after kBalanceDelay; its answer comes as balanceArrived.
    void QueryBalance();
    // One advertisement request after kAdvertisementDelay; its answer comes as
    // advertisementArrived, at most once per session.
    void QueryAdvertisement();
    int RunningWorkers() const { return workers_.Running(); }

signals:
    void balanceArrived(double balance);
    void advertisementArrived(const QString& title, const QString& buttons, const QString& url);

private:
    QString account_;
    QString password_;
    bool storeOpen_ = false;
    double balance_ = 0;
    bool advertisementShown_ = false;
    Workers workers_;  // last: joined before anything they post to goes away
};

}  // namespace orvale::app

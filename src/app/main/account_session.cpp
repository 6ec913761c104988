// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main/account_session.h"

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/log.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "data/user_store.h"
#include "service/web_requests.h"

namespace orvale::app {

namespace {

// A flag for the HTTP requests of a worker, set when its stop is asked.
class CancelFlag {
public:
    explicit CancelFlag(std::stop_token token)
        : onStop_(std::move(token), [this] { cancel_.store(true); })
    {
    }
    const std::atomic<bool>& get() const { return cancel_; }

private:
    std::atomic<bool> cancel_{false};
    std::stop_callback<std::function<void()>> onStop_;
};

}  // namespace

AccountSession::AccountSession(QString account, QString password, QObject* parent)
    : QObject(parent), account_(std::move(account)), password_(std::move(password))
{
    const std::string name = account_.toStdString();
    CreateAccountFolders(name);
    UserStore& store = UserStore::Instance();
    if (store.IsUserStoreOpen()) {
        store.CloseUserStore();  // left by someone else; this login's store replaces it
    }
    // Opening loads both lists (loading again would append them twice).
    storeOpen_ = store.OpenUserStore(GetUserDatabaseBase(name)) == 0;
    if (!storeOpen_) {
        LogError("the account's user store cannot be opened");
    }
    if (const LoginRecord* login = LoginStore::Instance().FindLogin(name)) {
        AppSettings::Instance().SetBool("auto_login", login->auto_login != 0);
    }
}

AccountSession::~AccountSession()
{
    workers_.StopAll();
    if (UserStore::Instance().IsUserStoreOpen()) {
        UserStore::Instance().CloseUserStore();
    }
}

// The workers post to this object; the destructor joins them before it goes, and a call still
// queued then is dropped with it.
void AccountSession::QueryBalance()
{
    AccountSession* session = this;
    workers_.Start([session, account = account_.toStdString(),
                    password = password_.toStdString()](std::stop_token token) {
        if (!Workers::Sleep(token, kBalanceDelay)) {
            return;
        }
        const CancelFlag cancel(token);
        const double balance = FetchBalanceCancellable(account, password, cancel.get());
        if (token.stop_requested()) {
            return;
        }
        QMetaObject::invokeMethod(
            session,
            [session, balance] {
                session->balance_ = balance;
                emit session->balanceArrived(balance);
            },
            Qt::QueuedConnection);
    });
}

void AccountSession::QueryAdvertisement()
{
    AccountSession* session = this;
    workers_.Start([session, account = account_.toStdString()](std::stop_token token) {
        if (!Workers::Sleep(token, kAdvertisementDelay)) {
            return;
        }
        const CancelFlag cancel(token);
        std::optional<Advertisement> ad = FetchAdvertisementCancellable(account, cancel.get());
        if (!ad || token.stop_requested()) {
            return;
        }
        QMetaObject::invokeMethod(
            session,
            [session, title = QString::fromStdString(ad->title),
             buttons = QString::fromStdString(ad->buttons), url = QString::fromStdString(ad->url)] {
                // Shown at most once per login.
                if (!std::exchange(session->advertisementShown_, true)) {
                    emit session->advertisementArrived(title, buttons, url);
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace orvale::app

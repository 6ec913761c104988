// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the settings dialog and lock window tests: the addresses a window asks the desktop to
// open, and saved logins written to and read from the file.
#pragma once

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <string>

#include "data/folders.h"
#include "data/login_store.h"

namespace orvale::test {

// Receives, fully encoded, the addresses opened while it exists (web pages and folders).
class UrlSink : public QObject {
    Q_OBJECT

public:
    UrlSink()
    {
        for (const char* scheme : kSchemes) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
        }
    }
    ~UrlSink() override
    {
        for (const char* scheme : kSchemes) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QStringList urls;

public slots:
    void Open(const QUrl& url) { urls << url.toString(QUrl::FullyEncoded); }

private:
    static constexpr const char* kSchemes[] = {"http", "https", "file"};
};

// Opens the saved-login file of the client's home and adds a login of `account` to it.
inline void SaveLogin(const std::string& account, const std::string& password = {},
                      bool remember = false, bool autoLogin = false)
{
    LoginRecord record;
    record.username = account;
    record.password = password;
    record.rember_me = remember ? 1 : 0;
    record.auto_login = autoLogin ? 1 : 0;
    LoginStore& logins = LoginStore::Instance();
    ASSERT_EQ(logins.OpenLoginStore(GetLoginFilePath()), 0);
    ASSERT_NE(logins.AddLogin(record), nullptr);
}

// The saved login of `account` read again from the saved-login file.
inline LoginRecord SavedLogin(const std::string& account)
{
    LoginStore& logins = LoginStore::Instance();
    logins.CloseLoginStore();
    EXPECT_EQ(logins.OpenLoginStore(GetLoginFilePath()), 0);
    const LoginRecord* saved = logins.FindLogin(account);
    EXPECT_NE(saved, nullptr) << account;
    return saved != nullptr ? *saved : LoginRecord{};
}

}  // namespace orvale::test

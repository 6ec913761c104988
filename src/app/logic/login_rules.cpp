// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/logic/login_rules.h"

#include "data/login_store.h"

namespace orvale::app {

LoginForm LoadLoginForm(LoginStore& store)
{
    LoginForm form;
    const int count = store.GetLoginCount();
    for (int i = 0; i < count; ++i) {
        if (const LoginRecord* record = store.GetLoginAt(i)) {
            form.accounts.push_back(record->username);
        }
    }
    if (const LoginRecord* first = count > 0 ? store.GetLoginAt(0) : nullptr) {
        form.account = first->username;
        if (first->rember_me != 0) {
            form.password = first->password;
            form.remember = true;
        }
        form.autoLogin = first->auto_login != 0;
        form.serverListAccount = first->username;
    }
    return form;
}

PasswordFill PasswordFor(LoginStore& store, const std::string& account)
{
    const LoginRecord* record = store.FindLogin(account);
    if (record == nullptr || record->rember_me == 0) {
        return {};
    }
    return {record->password, true};
}

std::string LoginFailureMessage(int reason)
{
    switch (reason) {
        case 0:
            return "网络没有连接 !";
        case 403:
            return "密码不正确 !";
        case 404:
            return "账号不存在";
        case 408:  // the engine's code for a server that does not answer
            return "服务器没有响应 !";
        default:
            // Never an empty box: the code at least tells support what happened.
            return "登录失败 (错误 " + std::to_string(reason) + ")";
    }
}

FailureBox ChooseFailureBox(int reason, bool userStoreOpen)
{
    if (userStoreOpen) {
        return FailureBox::None;
    }
    return reason == 404 ? FailureBox::Special : FailureBox::Plain;
}

bool IsLoginComplete(const LoginInput& input)
{
    return !input.account.empty() && !input.password.empty();
}

bool SaveLogin(LoginStore& store, const LoginInput& input)
{
    if (!store.IsLoginStoreOpen()) {
        return false;
    }
    if (LoginRecord* known = store.FindLogin(input.account)) {
        LoginRecord updated = *known;
        updated.username = input.account;
        updated.password = input.password;
        updated.rember_me = input.remember ? 1 : 0;
        updated.auto_login = input.autoLogin ? 1 : 0;
        if (!store.UpdateLogin(updated)) {
            return false;
        }
        // The store refreshes only the password and the remember mark of the record it keeps in
        // memory; the auto-login mark is read from it right after a login.
        known->auto_login = updated.auto_login;
        return true;
    }
    LoginRecord fresh;
    fresh.username = input.account;
    fresh.password = input.password;
    fresh.rember_me = input.remember ? 1 : 0;
    fresh.auto_login = input.autoLogin ? 1 : 0;
    return store.AddLogin(fresh) != nullptr;
}

}  // namespace orvale::app

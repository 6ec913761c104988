// SPDX-License-Identifier: GPL-3.0-or-later
// The login window's decisions over the saved logins: what the form shows at start and when an
// account is picked, which failure text and box a registration failure gets, and how a
// successful login is written back.
#pragma once

#include <string>
#include <vector>

namespace orvale {
class LoginStore;
}

namespace orvale::app {

// What the login form shows after loading the saved logins.
struct LoginForm {
    std::vector<std::string> accounts;  // most recent login first
    std::string account;                // the selected (first) account, empty when none
    std::string password;               // filled only when that account's password is remembered
    bool remember = false;
    bool autoLogin = false;
    // The server list is fetched for this name: the first account, or empty.
    std::string serverListAccount;
};
LoginForm LoadLoginForm(LoginStore& store);

// The password field and the remember tick for an account picked from the list: the saved
// password when the account is known and its password remembered, otherwise empty and clear.
struct PasswordFill {
    std::string password;
    bool remember = false;
};
PasswordFill PasswordFor(LoginStore& store, const std::string& account);

// The text shown for a failed registration: 0 no network, 403 wrong password, 404 unknown
// account; any other reason has no text.
std::string LoginFailureMessage(int reason);

enum class FailureBox {
    None,     // someone is logged in already: nothing is shown
    Plain,    // the message box with one OK button
    Special,  // the unknown-account form with the link to the service terms
};
FailureBox ChooseFailureBox(int reason, bool userStoreOpen);

// The texts of a login attempt as the window read them.
struct LoginInput {
    std::string account;
    std::string password;
    bool remember = false;
    bool autoLogin = false;
};

// An attempt goes to the engine only with both an account and a password.
bool IsLoginComplete(const LoginInput& input);

// Writes a successful login: the known record is updated with the texts and both marks, an
// unknown account gets a new record. The store keeps the password only when it is remembered and
// stamps the login time. Nothing happens while the store is closed; false then or on a failed
// write.
bool SaveLogin(LoginStore& store, const LoginInput& input);

}  // namespace orvale::app

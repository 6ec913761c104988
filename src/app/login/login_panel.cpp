// SPDX-License-Identifier: GPL-3.0-or-later
// LoginPanel: saved accounts, the login attempt and its wait, registration results, the server
// list, the web-page buttons and the exit requests.
#include "app/login/login_panel.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include "app/dialogs/message_box.h"
#include "app/logic/login_rules.h"
#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/shell/shell_ops.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/login_store.h"
#include "data/user_store.h"
#include "service/server_list.h"
#include "service/web_requests.h"
#include "uikit/combo_ex.h"
#include "uikit/gif_button.h"

namespace orvale::app {
namespace {

// Height of a row of the account list.
constexpr int kAccountRowHeight = 23;

QString FromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

LoginPanel::LoginPanel(MainPanel* main)
    : WindowImplBase(QStringLiteral("login"), Style{.topMost = true,
                                                    .toolWindow = false,
                                                    .applicationWindow = true,
                                                    .canMaximize = false,
                                                    .escape = EscapeKey::Swallow}),
      main_(main)
{
    // The auto-login timer is single-shot and runs Login once when it fires. Login stops the
    // timer, so a manual click during the delay prevents a second attempt.
    autoLoginTimer_.setSingleShot(true);
    autoLoginTimer_.setInterval(kAutoLoginDelayMs);
    connect(&autoLoginTimer_, &QTimer::timeout, this, &LoginPanel::Login);
    waitTimer_.setSingleShot(true);
    waitTimer_.setInterval(kLoginWaitMs);
}

LoginPanel::~LoginPanel()
{
    // Probe threads post to this window; none may outlive it.
    FreeServerList();
}

// Only the control named "account" declared as a QComboBox is built as the kit's ComboEx.
// LoadAccounts and SelectItem rely on that type. Every other control gets null here.
QWidget* LoginPanel::CreateControl(const QString& className, const QString& name, QWidget* parent)
{
    if (name == u"account" && className == u"QComboBox") {
        return new uikit::ComboEx(parent);
    }
    return nullptr;
}

void LoginPanel::InitWindow()
{
    if (MainPanel* main = main_.data()) {
        main->SetLoginWindow(this);
        if (EngineEvents* events = main->Events()) {
            connect(events, &EngineEvents::registrationState, this,
                    qOverload<int, int>(&LoginPanel::OnRegistrationState));
        }
    }
    if (auto* bg = Find<QWidget>(QStringLiteral("bg"))) {
        // Skins outside 0 to 2 fall back to 0. Unpolish and polish make the style re-read the
        // changed "skin" property, which a property selector in the style sheet would otherwise
        // not pick up.
        const int skin = AppSettings::Instance().GetInt("skin", 0);
        bg->setProperty("skin", QString::number(skin >= 0 && skin <= 2 ? skin : 0));
        bg->style()->unpolish(bg);
        bg->style()->polish(bg);
    }
    // The application name is set as plain text, so any markup characters in the setting are shown
    // literally.
    if (auto* name = Find<QLabel>(QStringLiteral("app_lable"))) {
        name->setTextFormat(Qt::PlainText);
        name->setText(FromStd(GetSetting(Setting::AppName)));
    }
    if (auto* progress = Find<QAbstractButton>(QStringLiteral("progress"))) {
        (new uikit::GifButton(progress))->Load(QStringLiteral("progress.gif"));
        progress->hide();
    }
    if (auto* server = Find<QComboBox>(QStringLiteral("server"))) {
        server->clear();
    }
    if (auto* account = Find<QComboBox>(QStringLiteral("account"));
        account != nullptr && account->lineEdit() != nullptr) {
        account->lineEdit()->setPlaceholderText(QStringLiteral("账号"));
    }
}

void LoginPanel::ShowCentred()
{
    CentreOn();
    show();
}

void LoginPanel::LoadAccounts()
{
    LoginStore& store = LoginStore::Instance();
    // Reopening also rereads the file, so this method serves both the first load and a reload
    // after logout or deletion.
    store.OpenLoginStore(GetLoginFilePath());  // open, or read the file again when open
    const LoginForm form = LoadLoginForm(store);

    auto* account = Find<uikit::ComboEx>(QStringLiteral("account"));
    auto* password = Find<QLineEdit>(QStringLiteral("password"));
    auto* remember = Find<QAbstractButton>(QStringLiteral("remember_password"));
    auto* autoLogin = Find<QAbstractButton>(QStringLiteral("auto_login_chk"));
    if (account != nullptr) {
        // The combo's signals stay quiet while it is emptied and refilled. The final SelectItem
        // runs after the blocker is released.
        const QSignalBlocker quiet(account);
        account->clear();
        account->setEditText(QString());
        for (const std::string& name : form.accounts) {
            account->addItem(FromStd(name));
            account->setItemData(account->count() - 1, QSize(0, kAccountRowHeight),
                                 Qt::SizeHintRole);
        }
        account->setCurrentIndex(-1);
        account->setEditText(QString());
    }
    // The password and both ticks are cleared first, so a reload after a logout or a deleted
    // account never keeps the previous account's values.
    if (password != nullptr) {
        password->clear();
    }
    if (remember != nullptr) {
        remember->setChecked(false);
    }
    if (autoLogin != nullptr) {
        autoLogin->setChecked(false);
    }
    if (!form.accounts.empty()) {
        if (form.remember && password != nullptr && remember != nullptr) {
            password->setText(FromStd(form.password));
            remember->setChecked(true);
        }
        if (account != nullptr) {
            account->SelectItem(0);
        }
        if (form.autoLogin) {
            if (autoLogin != nullptr) {
                autoLogin->setChecked(true);
            }
            // Login clears this flag, so once an attempt has been made a reload does not start the
            // countdown again, even when the first account has auto-login set.
            if (autoLoginPending_) {
                autoLoginTimer_.start();
            }
        }
    }
    // Probe threads end on a worker: the result comes back as a queued call, dropped when this
    // window is gone by then.
    QPointer<LoginPanel> self(this);
    LoadServerList(form.serverListAccount, [self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self != nullptr) {
                    self->OnServersProbed();
                }
            },
            Qt::QueuedConnection);
    });
}

void LoginPanel::OnServersProbed()
{
    SortServerList();
}

void LoginPanel::Login()
{
    autoLoginPending_ = false;
    // Stops a running countdown so a manual attempt and the timer never both log in.
    autoLoginTimer_.stop();
    auto* accountBox = Find<QComboBox>(QStringLiteral("account"));
    auto* passwordEdit = Find<QLineEdit>(QStringLiteral("password"));
    const QString account = accountBox != nullptr ? accountBox->currentText() : QString();
    const QString password = passwordEdit != nullptr ? passwordEdit->text() : QString();
    // The remember and auto-login ticks are not read here; they matter only when a successful
    // registration is saved.
    if (!IsLoginComplete({account.toStdString(), password.toStdString()})) {
        ShowMessageBox(this, QStringLiteral("用户名或密码不能为空 !"), QStringLiteral("信息不全"),
                       kMbOk);
        return;
    }
    const QString server = FromStd(LoginServerText());
    if (MainPanel* main = main_.data()) {
        // The main window registers and keeps the account and password for the whole login.
        main->Login(account, password, server);
    }
    // Swaps the login button for the progress animation until EndWait and ShowWaiting(false) undo
    // it on a result.
    ShowWaiting(true);
    waitTimer_.start();
}

void LoginPanel::ShowWaiting(bool waiting)
{
    if (auto* button = Find<QWidget>(QStringLiteral("login_btn"))) {
        button->setVisible(!waiting);
    }
    if (auto* progress = Find<QWidget>(QStringLiteral("progress"))) {
        progress->setVisible(waiting);
    }
}

void LoginPanel::EndWait()
{
    // Only the timer stops here; the progress stays visible until a failure or logout calls
    // ShowWaiting(false).
    waitTimer_.stop();
}

void LoginPanel::OnRegistrationState(int state, int code)
{
    // Converts the engine's raw state with ToEngineRegistration and forwards it to the typed
    // overload, which holds all the handling.
    OnRegistrationState(ToEngineRegistration(state), code);
}

void LoginPanel::OnRegistrationState(EngineRegistration state, int code)
{
    switch (state) {
        case EngineRegistration::Ok:
            // Saved before hiding, while the form still holds the texts and ticks that were used
            // for the attempt.
            SaveAccount();
            EndWait();
            hide();
            break;
        case EngineRegistration::Cleared:
            // A cleared registration is a logout. The form is reloaded from the store, the login
            // window comes back centred and the main window is hidden.
            LoadAccounts();
            ShowWaiting(false);
            ShowCentred();
            if (MainPanel* main = main_.data()) {
                main->hide();
            }
            break;
        case EngineRegistration::Failed:
            EndWait();
            ShowWaiting(false);
            ShowFailure(code);
            break;
        default:
            break;
    }
}

void LoginPanel::ShowFailure(int code)
{
    // While the user store is open no failure box is shown, per ChooseFailureBox. An unknown
    // account (404) gets the special form and every other reason the plain box.
    const FailureBox box = ChooseFailureBox(code, UserStore::Instance().IsUserStoreOpen());
    if (box == FailureBox::None) {
        return;
    }
    CMessageBox message(this, FromStd(LoginFailureMessage(code)), QStringLiteral("登陆失败"), kMbOk,
                        box == FailureBox::Special);
    message.Run();
}

void LoginPanel::SaveAccount()
{
    auto* account = Find<QComboBox>(QStringLiteral("account"));
    auto* password = Find<QLineEdit>(QStringLiteral("password"));
    auto* remember = Find<QAbstractButton>(QStringLiteral("remember_password"));
    auto* autoLogin = Find<QAbstractButton>(QStringLiteral("auto_login_chk"));
    LoginInput input;
    input.account = account != nullptr ? account->currentText().toStdString() : std::string();
    input.password = password != nullptr ? password->text().toStdString() : std::string();
    input.remember = remember != nullptr && remember->isChecked();
    input.autoLogin = autoLogin != nullptr && autoLogin->isChecked();
    // The result is ignored; a closed store or failed write leaves the window hidden and the saved
    // logins unchanged.
    SaveLogin(LoginStore::Instance(), input);
}

void LoginPanel::OnAccountSelected()
{
    auto* account = Find<QComboBox>(QStringLiteral("account"));
    if (account == nullptr) {
        return;
    }
    // An account that is unknown, or whose password is not remembered, clears the password field
    // and unticks remember.
    const PasswordFill fill =
        PasswordFor(LoginStore::Instance(), account->currentText().toStdString());
    if (auto* password = Find<QLineEdit>(QStringLiteral("password"))) {
        password->setText(FromStd(fill.password));
    }
    if (auto* remember = Find<QAbstractButton>(QStringLiteral("remember_password"))) {
        remember->setChecked(fill.remember);
    }
}

void LoginPanel::DeleteAccount()
{
    auto* account = Find<QComboBox>(QStringLiteral("account"));
    const QString name = account != nullptr ? account->currentText() : QString();
    if (name.isEmpty()) {
        return;
    }
    // Nothing is deleted unless the user confirms with Yes.
    if (ShowMessageBox(this, QStringLiteral("您确定要删除该帐户记录?"),
                       QStringLiteral("删除帐户信息"), kMbYesNo) != kIdYes) {
        return;
    }
    LoginStore::Instance().DeleteLoginByName(name.toStdString());
    // The reload refills the list from the store, selects the new first account and starts a new
    // server probe for it.
    LoadAccounts();
}

void LoginPanel::Notify(const uikit::Notification& notification)
{
    const QString& sender = notification.sender;
    // "windowinit" loads the saved accounts once the window's controls exist. Clicks from unnamed
    // senders are ignored.
    if (notification.type == u"windowinit") {
        LoadAccounts();
    } else if (notification.type == u"itemselect" && sender == u"account") {
        OnAccountSelected();
    } else if (notification.type == u"click") {
        if (sender == u"login_btn") {
            Login();
        } else if (sender == u"delete_account") {
            DeleteAccount();
        } else if (sender == u"logo_btn" || sender == u"web_site") {
            OpenWebPage(FromStd(WebSitePageUrl()));
        } else if (sender == u"register_account") {
            OpenWebPage(FromStd(RegistrationPageUrl()));
        } else if (sender == u"retrieve_password") {
            OpenWebPage(FromStd(PasswordPageUrl()));
        } else if (sender == u"closebtn") {
            Exit();
        }
    }
}

void LoginPanel::keyPressEvent(QKeyEvent* event)
{
    // Escape ends the wait for the registration result; the answer, when it comes, is still
    // handled.
    if (event->key() == Qt::Key_Escape && IsWaiting()) {
        EndWait();
        event->accept();
        return;
    }
    WindowImplBase::keyPressEvent(event);
}

void LoginPanel::Exit()
{
    // The server probes are released before the shutdown, so no probe thread posts to a window
    // being closed.
    FreeServerList();
    if (MainPanel* main = main_.data()) {
        main->Shutdown();  // closes this window too
    } else {
        hide();
    }
}

void LoginPanel::closeEvent(QCloseEvent* event)
{
    // A system close of the login window ends the program; the exit closes this window again,
    // which then only hides it.
    EndWait();
    Exit();
    event->accept();
}

}  // namespace orvale::app

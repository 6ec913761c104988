// SPDX-License-Identifier: GPL-3.0-or-later
// The incoming-call popup, the advertisement window and the desktop notification of a call,
// offscreen: the notice's buttons and its page, the slide into the work area's corner and the
// notice's own slide-out, the notification against a notification service on a private D-Bus, and
// the popup and notification in real calls from an orvale-cli through orvale-service. Pictures of
// both windows are kept as build/<dir>/artifacts/call-popup.png and advertisement.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/app_test_env.h"
#include "app/main/engine_events.h"
#include "app/main/main_panel.h"
#include "app/popups/advertisement_window.h"
#include "app/popups/call_notification.h"
#include "app/popups/calling_pop_window.h"
#include "app/posted_events.h"
#include "common/settings.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "engine/sip_engine.h"
#include "service/web_requests.h"
#include "sipstack/peer_process.h"
#include "tools/cli_process.h"
#include "tools/service_process.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {

// Takes the pages the client opens instead of the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
    }
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QStringList opened;

public slots:
    void Open(const QUrl& url) { opened << url.toString(); }
};

// A notification service on the private bus: records what it is asked and sends the signals a
// desktop's service sends when the user clicks an action.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        int timeout = -1;
    };

    explicit FakeNotifications(const QString& address)
        : bus_(QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications")))
    {
        ok_ = bus_.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
              bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots);
    }
    ~FakeNotifications() override
    {
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    bool ok() const { return ok_; }

    void Invoke(uint id, const QString& action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus_.send(signal);
    }

    QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    std::vector<Shown> shown;
    std::vector<uint> closed;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& /*app*/, uint replaces, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& /*hints*/, int timeout)
    {
        shown.push_back({replaces, summary, body, actions, timeout});
        return 100 + static_cast<uint>(shown.size());
    }
    void CloseNotification(uint id) { closed.push_back(id); }

private:
    QDBusConnection bus_;
    bool ok_ = false;
};

// The service's action signals as a connection receives them. A connection hands the signals of
// one sender to its receivers in the order they were sent: once one is seen here, every receiver
// on the same connection has had the signals sent before it.
class ActionSignals : public QObject {
    Q_OBJECT

public:
    explicit ActionSignals(QDBusConnection& bus)
    {
        const QString name = QStringLiteral("org.freedesktop.Notifications");
        ok_ = bus.connect(name, QStringLiteral("/org/freedesktop/Notifications"), name,
                          QStringLiteral("ActionInvoked"), this, SLOT(Seen(uint, QString)));
    }
    bool ok() const { return ok_; }
    bool Saw(uint id, const QString& action) const
    {
        return std::find(seen_.begin(), seen_.end(), std::make_pair(id, action)) != seen_.end();
    }

public slots:
    void Seen(uint id, const QString& action) { seen_.emplace_back(id, action); }

private:
    std::vector<std::pair<uint, QString>> seen_;
    bool ok_ = false;
};

namespace {

using app::AdvertisementWindow;
using app::CallingPopWindow;
using app::CallNotification;

// One private session bus for the whole program, also the session bus of the windows under test.
const QString& PrivateBus()
{
    static QProcess* daemon = nullptr;
    static QString address = [] {
        daemon = new QProcess;
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        QString line;
        if (daemon->waitForStarted(5000)) {
            while (!daemon->canReadLine() && daemon->waitForReadyRead(5000)) {
            }
            line = QString::fromUtf8(daemon->readLine()).trimmed();
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", line.toUtf8());
        std::atexit([] {
            daemon->kill();
            daemon->waitForFinished(2000);
        });
        return line;
    }();
    return address;
}

void ApplyStyleSheet()
{
    QFile sheet(QStringLiteral(":/skin/orvale.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
}

void SaveArtifact(QWidget* window, const char* name)
{
    const QString dir = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    EXPECT_TRUE(window->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name)));
}

// Where a window rests in the corner: its bottom-right point on the work area's.
QPoint BottomRight(const QWidget* window)
{
    return window->frameGeometry().bottomRight();
}

bool SlideDone(const app::SlidingWindow& window)
{
    return WaitFor([&] { return !window.IsSliding(); }, 5000);
}

class PopupWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        ApplyStyleSheet();
    }
};

TEST_F(PopupWindowsTest, AdvertisementButtonsComeFromTheCommaSeparatedTexts)
{
    struct Case {
        const char* buttons;
        std::vector<const char*> shown;
    };
    const Case cases[] = {
        {"a,b", {"a", "b"}},
        {"充值优惠,新功能,下载,第四", {"充值优惠", "新功能", "下载"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        AdvertisementWindow ad;
        ASSERT_TRUE(ad.Create());
        ad.SetNotice(QStringLiteral("T"), QString::fromUtf8(c.buttons),
                     QStringLiteral("http://example.org/ad"));
        ad.Slide(true, 1);
        for (size_t i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("ad_btn%1").arg(i + 1);
            auto* button = ad.Find<QAbstractButton>(name);
            ASSERT_NE(button, nullptr) << name.toStdString();
            const bool shown = i < c.shown.size();
            EXPECT_EQ(button->isVisible(), shown) << c.buttons << " " << i;
            EXPECT_EQ(button->text(), shown ? QString::fromUtf8(c.shown[i]) : QString())
                << c.buttons << " " << i;
        }
    }
}

TEST_F(PopupWindowsTest, EveryAdvertisementButtonOpensTheSamePageAndHidesTheWindow)
{
    UrlCatcher urls;
    AdvertisementWindow ad;
    ASSERT_TRUE(ad.Create());
    // The title is the service's text: shown as it is, inside the window's own title markup.
    ad.SetNotice(QStringLiteral("<b>Sale</b>{b}"), QStringLiteral("first,second"),
                 QStringLiteral("http://127.0.0.1:1/ad?id=7"));
    const QString title = ad.Find<QLabel>(QStringLiteral("ad_title"))->text();
    EXPECT_TRUE(title.contains(QStringLiteral("&lt;b&gt;Sale&lt;/b&gt;"))) << title.toStdString();
    EXPECT_FALSE(title.contains(QStringLiteral("<b>Sale"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("logo_s"))) << title.toStdString();

    for (const char* name : {"ad_btn1", "ad_btn2"}) {
        ad.Slide(true, 1);
        ASSERT_TRUE(WaitFor([&] { return ad.isVisible(); }));
        ad.Find<QAbstractButton>(QString::fromLatin1(name))->click();
        EXPECT_FALSE(ad.isVisible()) << name;
    }
    EXPECT_EQ(urls.opened, QStringList(2, QStringLiteral("http://127.0.0.1:1/ad?id=7")));

    ad.Slide(true, 1);
    ad.Find<QAbstractButton>(QStringLiteral("closebtn"))->click();
    EXPECT_FALSE(ad.isVisible());
    EXPECT_EQ(urls.opened.size(), 2);  // closing opens nothing
}

TEST_F(PopupWindowsTest, AdvertisementSlidesIntoTheCornerAndAwayAfterItsTime)
{
    AdvertisementWindow ad;
    ASSERT_TRUE(ad.Create());
    ad.SetNotice(QStringLiteral("ORVALE 新版本"), QStringLiteral("免费通话30分钟,查看详情"),
                 QStringLiteral("http://example.org"));
    ad.SetShownMilliseconds(600);
    const QRect area = ad.WorkArea();
    ASSERT_TRUE(area.isValid());
    const QSize size = ad.size();

    ad.Slide(true, 300);
    EXPECT_TRUE(ad.isVisible());
    EXPECT_GT(ad.y(), area.bottom() - size.height() + 1);  // starts below its resting place
    ASSERT_TRUE(SlideDone(ad));
    EXPECT_EQ(BottomRight(&ad), area.bottomRight());
    EXPECT_EQ(ad.size(), size);  // placed, never resized
    EXPECT_TRUE(ad.IsTimerRunning());
    SaveArtifact(&ad, "advertisement.png");

    // The stay timer slides it out downward and stops.
    QSignalSpy finished(&ad, &app::SlidingWindow::slideFinished);
    ASSERT_TRUE(WaitFor([&] { return !ad.isVisible(); }, 10000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_GT(ad.y(), area.bottom() - size.height() + 1);
    EXPECT_FALSE(ad.IsTimerRunning());
}

TEST_F(PopupWindowsTest, PopupNeverTakesTheFocusAndEscapeOnlyHidesIt)
{
    CallingPopWindow popup;
    ASSERT_TRUE(popup.Create());
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(popup.testAttribute(Qt::WA_ShowWithoutActivating));

    // A caller's name is shown as text, never as rich text.
    popup.SetCaller(QStringLiteral("[<b>Ann</b>] 5551"));
    EXPECT_EQ(popup.Find<QLabel>(QStringLiteral("caller"))->textFormat(), Qt::PlainText);

    // Escape while it slides in: hidden, the slide stopped, and the window kept for the next call.
    popup.Slide(true, app::kCallPopSlideInMs);
    ASSERT_TRUE(popup.IsSliding());
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(popup.IsSliding());
    popup.Slide(true, 1);
    ASSERT_TRUE(SlideDone(popup));
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(BottomRight(&popup), popup.WorkArea().bottomRight());
}

// ---- The desktop notification ---------------------------------------------------------------

class CallNotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        ASSERT_FALSE(PrivateBus().isEmpty()) << "dbus-daemon did not start";
        server_ = std::make_unique<FakeNotifications>(PrivateBus());
        ASSERT_TRUE(server_->ok());
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(PrivateBus(), QStringLiteral("client")));
        ASSERT_TRUE(client_->isConnected());
    }
    void TearDown() override
    {
        client_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        server_.reset();
    }

    std::unique_ptr<FakeNotifications> server_;
    std::unique_ptr<QDBusConnection> client_;
};

TEST_F(CallNotificationTest, ActionsOnlyWhereTheServiceOffersThem)
{
    struct Case {
        QStringList capabilities;
        QStringList actions;
        QString body;
    };
    const Case cases[] = {
        {{QStringLiteral("actions"), QStringLiteral("body")},
         {QStringLiteral("answer"), QStringLiteral("接听"), QStringLiteral("reject"),
          QStringLiteral("拒绝")},
         QStringLiteral("[<b>Ann</b>] 5551")},
        // A service that reads markup is given the caller's name escaped.
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         {},
         QStringLiteral("[&lt;b&gt;Ann&lt;/b&gt;] 5551")},
    };
    for (const Case& c : cases) {
        server_->capabilities = c.capabilities;
        server_->shown.clear();
        CallNotification notification(*client_);
        notification.Show(QStringLiteral("[<b>Ann</b>] 5551"));
        ASSERT_TRUE(WaitFor([&] { return notification.Id() != 0; }));
        ASSERT_EQ(server_->shown.size(), 1u);
        const FakeNotifications::Shown& shown = server_->shown[0];
        EXPECT_EQ(shown.summary, QStringLiteral("来电"));
        EXPECT_EQ(shown.body, c.body);
        EXPECT_EQ(shown.actions, c.actions);
        EXPECT_EQ(shown.timeout, 0);  // stays until the call is answered or ends
    }
}

TEST_F(CallNotificationTest, ActionsOfItsOwnNotificationAnswerOrRejectAndCloseWithdrawsIt)
{
    CallNotification notification(*client_);
    QSignalSpy answer(&notification, &CallNotification::answerRequested);
    QSignalSpy reject(&notification, &CallNotification::rejectRequested);
    notification.Show(QStringLiteral("5551"));
    ASSERT_TRUE(WaitFor([&] { return notification.Id() != 0; }));
    const uint id = notification.Id();

    server_->Invoke(id + 1, QStringLiteral("answer"));  // another notification's action
    server_->Invoke(id, QStringLiteral("reject"));
    ASSERT_TRUE(WaitFor([&] { return reject.count() == 1; }));
    server_->Invoke(id, QStringLiteral("answer"));
    ASSERT_TRUE(WaitFor([&] { return answer.count() == 1; }));
    EXPECT_EQ(reject.count(), 1);

    notification.Close();
    ASSERT_TRUE(WaitFor([&] { return !server_->closed.empty(); }));
    EXPECT_EQ(server_->closed, std::vector<uint>{id});
    ActionSignals received(*client_);
    ASSERT_TRUE(received.ok());
    server_->Invoke(id, QStringLiteral("answer"));  // a late click on a withdrawn notification
    server_->Invoke(0, QStringLiteral("marker"));   // no notification's: it only comes after
    ASSERT_TRUE(WaitFor([&] { return received.Saw(0, QStringLiteral("marker")); }));
    EXPECT_EQ(answer.count(), 1);

    // A call that ends before the service has answered leaves no notification behind.
    server_->closed.clear();
    notification.Show(QStringLiteral("5552"));
    notification.Close();
    ASSERT_TRUE(WaitFor([&] { return !server_->closed.empty(); }));
    EXPECT_EQ(server_->closed, std::vector<uint>{100 + static_cast<uint>(server_->shown.size())});
    EXPECT_EQ(notification.Id(), 0u);
}

TEST_F(CallNotificationTest, NoBusOrNoServiceShowsNothing)
{
    CallNotification detached(QDBusConnection(QStringLiteral("not-connected")));
    detached.Show(QStringLiteral("5551"));
    detached.Close();
    EXPECT_EQ(detached.Id(), 0u);

    server_.reset();  // the bus without a notification service
    CallNotification lonely(*client_);
    lonely.Show(QStringLiteral("5551"));
    // The bus answers a connection's calls in order: once it has answered a later one, the answer
    // to the notification's question has arrived too, and its handler runs from the posted events.
    EXPECT_FALSE(
        client_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    DeliverPostedEvents();
    EXPECT_EQ(lonely.Id(), 0u);
}

// ---- Real calls -----------------------------------------------------------------------------

// Waits for a line of `cli` while the client's event loop runs.
bool AwaitLine(CliProcess& cli, const std::string& pattern, int milliseconds = 15000)
{
    bool seen = false;
    return WaitFor([&] { return seen = seen || !cli.WaitLine(pattern, 0).empty(); }, milliseconds);
}

// One service, one logged-in client (account 1001) and one registered orvale-cli caller (1002)
// for every test of the suite; each test places its calls and sees them end.
class PopupCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GuiApp();
        ApplyStyleSheet();
        PrivateBus();  // the windows' session bus
        dir_ = new std::filesystem::path(sip::test::TempDir("popups"));
        service_ =
            new ServiceProcess({"--http-port", "0", "--relay-port", "0", "--relay-port", "0",
                                "--ad", "ORVALE 通知#充值优惠,新功能#http://127.0.0.1:9/notice"});
        if (!service_->ready()) {
            return;
        }
        home_ = new ClientHome;
        home_->Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        const int relay = service_->relay_ports()[0];
        (void)ApplyProvisioning("fallback_server=127.0.0.1:" + std::to_string(relay) + "\n", "t");
        (void)RebaseServiceAddresses(service_->web());
        main_ = new app::MainPanel;
        if (!main_->Create()) {
            return;
        }
        main_->hide();
        main_->Login(QStringLiteral("1001"), QStringLiteral("pw1001"),
                     QStringLiteral("127.0.0.1:%1").arg(relay));
        if (!WaitFor([] { return main_->isVisible(); }, 15000)) {  // online
            return;
        }
        caller_ =
            new CliProcess({"--web", service_->web(), "--server",
                            "127.0.0.1:" + std::to_string(service_->relay_ports()[1]), "--user",
                            "1002", "--password", "pw1002", "--scramble", "on", "--port",
                            std::to_string(sip::test::FreeUdpPort()), "--audio", "null"},
                           (*dir_ / "caller.log").string());
        if (!AwaitLine(*caller_, "listening [0-9]+")) {
            return;
        }
        caller_->Send("register");
        ready_ = AwaitLine(*caller_, "registration 2 200");
    }

    static void TearDownTestSuite()
    {
        if (caller_ != nullptr && caller_->pid() > 0) {
            kill(-caller_->pid(), SIGKILL);  // no need to wait for its unregistration
        }
        delete caller_;
        delete main_;  // the exit closes the account's store
        delete home_;
        delete service_;
        std::error_code ec;
        std::filesystem::remove_all(*dir_, ec);
        delete dir_;
    }

    void SetUp() override
    {
        ASSERT_TRUE(ready_) << (caller_ != nullptr ? caller_->Output() : "no caller")
                            << (service_ != nullptr ? service_->Errors() : "");
        AppSettings::Instance().SetBool("popup_incoming_window", true);
        main_->ShowMain(true);
    }

    void TearDown() override
    {
        // No call outlives a test.
        if (main_->Engine()->HasCall()) {
            main_->Engine()->HangupAll();
            AwaitLine(*caller_, "call-ended", 5000);
        }
        WaitFor([] { return !main_->Engine()->HasCall(); }, 5000);
    }

    // The caller calls the client; true once the client shows the incoming call.
    bool IncomingCall()
    {
        // The last call's end reaches the window after the engine has let it go.
        WaitFor([] { return main_->Mode() != app::PanelMode::Call; });
        caller_->Send("call 1001");
        auto* info = main_->Find<QLabel>(QStringLiteral("calling_info_lable"));
        return WaitFor(
            [&] {
                return main_->Mode() == app::PanelMode::Call &&
                       info->text() == QStringLiteral("Incming Call");
            },
            15000);
    }
    void Click(QWidget* window, const char* name)
    {
        auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    static inline std::filesystem::path* dir_ = nullptr;
    static inline ServiceProcess* service_ = nullptr;
    static inline ClientHome* home_ = nullptr;
    static inline app::MainPanel* main_ = nullptr;
    static inline CliProcess* caller_ = nullptr;
    static inline bool ready_ = false;
};

// The popup through a run of calls from the caller (one client process serves them all).
TEST_F(PopupCallTest, PopupAnswersRejectsAndClosesWhileTheCallRings)
{
    CallingPopWindow* popup = main_->IncomingPopup();

    // Slid into the corner; answering from the main window's "dial_btn" hides it.
    ASSERT_TRUE(IncomingCall()) << caller_->Output();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->Caller(), QStringLiteral("1002"));
    ASSERT_TRUE(SlideDone(*popup));
    EXPECT_EQ(BottomRight(popup), popup->WorkArea().bottomRight());
    SaveArtifact(popup, "call-popup.png");
    Click(main_, "dial_btn");
    ASSERT_TRUE(AwaitLine(*caller_, "call-connected")) << caller_->Output();
    EXPECT_TRUE(WaitFor([&] { return !popup->isVisible(); }));
    caller_->Send("hangup");
    ASSERT_TRUE(AwaitLine(*caller_, "call-ended"));

    // Closed by its button or by Escape: the call goes on ringing in the main window.
    for (const char* how : {"closebtn", "Escape"}) {
        ASSERT_TRUE(IncomingCall()) << caller_->Output();
        ASSERT_TRUE(popup->isVisible());
        if (QString::fromLatin1(how) == u"Escape") {
            QTest::keyClick(popup, Qt::Key_Escape);
        } else {
            Click(popup, how);
        }
        EXPECT_FALSE(popup->isVisible()) << how;
        // A reject ends the engine's call at once and sends its answer on the spot: with what
        // the close posted handled, the engine would already say so.
        DeliverPostedEvents();
        EXPECT_TRUE(main_->Engine()->IsIncomingCall()) << how;
        EXPECT_TRUE(caller_->WaitLine("call-(ended|failed).*", 0).empty()) << how;
        EXPECT_EQ(main_->Find<QLabel>(QStringLiteral("calling_info_lable"))->text(),
                  QStringLiteral("Incming Call"));
        Click(main_, "hangup_btn");  // still offered there: rejected from there
        ASSERT_TRUE(AwaitLine(*caller_, "call-(ended|failed).*")) << caller_->Output();
    }

    // Its own buttons answer and reject.
    ASSERT_TRUE(IncomingCall()) << caller_->Output();
    Click(popup, "answer");
    ASSERT_TRUE(AwaitLine(*caller_, "call-connected")) << caller_->Output();
    EXPECT_TRUE(WaitFor([&] { return !popup->isVisible(); }));
    caller_->Send("hangup");
    ASSERT_TRUE(AwaitLine(*caller_, "call-ended"));

    ASSERT_TRUE(IncomingCall()) << caller_->Output();
    Click(popup, "hangup");
    ASSERT_TRUE(AwaitLine(*caller_, "call-(ended|failed).*")) << caller_->Output();
    EXPECT_TRUE(WaitFor([&] { return !popup->isVisible(); }));
}

TEST_F(PopupCallTest, NotificationAnswersTheCallWhenThePopupIsOffOrTheWindowInTheTray)
{
    FakeNotifications server(PrivateBus());
    ASSERT_TRUE(server.ok());
    CallNotification* notification = main_->IncomingNotification();

    // Popup off: the notification alone; its answer action answers the call.
    AppSettings::Instance().SetBool("popup_incoming_window", false);
    ASSERT_TRUE(IncomingCall()) << caller_->Output();
    ASSERT_TRUE(WaitFor([&] { return notification->Id() != 0; }));
    EXPECT_FALSE(main_->IncomingPopup()->isVisible());
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown[0].body, QStringLiteral("1002"));
    EXPECT_TRUE(server.shown[0].actions.contains(QStringLiteral("answer")));
    const uint id = notification->Id();
    server.Invoke(id, QStringLiteral("answer"));
    ASSERT_TRUE(AwaitLine(*caller_, "call-connected")) << caller_->Output();
    ASSERT_TRUE(WaitFor([&] { return !server.closed.empty(); }));  // withdrawn on connecting
    EXPECT_EQ(server.closed, std::vector<uint>{id});
    caller_->Send("hangup");
    ASSERT_TRUE(AwaitLine(*caller_, "call-ended"));
    ASSERT_TRUE(WaitFor([] { return !main_->Engine()->HasCall(); }));

    // Popup on but the window in the tray: both; the call ending withdraws the notification.
    AppSettings::Instance().SetBool("popup_incoming_window", true);
    main_->ShowMain(false);
    ASSERT_TRUE(IncomingCall()) << caller_->Output();
    ASSERT_TRUE(WaitFor([&] { return server.shown.size() == 2 && notification->Id() != 0; }));
    EXPECT_TRUE(main_->IncomingPopup()->isVisible());
    const uint second = notification->Id();
    caller_->Send("hangup");
    ASSERT_TRUE(AwaitLine(*caller_, "call-ended"));
    EXPECT_TRUE(WaitFor([&] { return server.closed.size() == 2; }));
    EXPECT_EQ(server.closed.back(), second);
}

TEST_F(PopupCallTest, AdvertisementShownOncePerLogin)
{
    AdvertisementWindow* ad = main_->AdWindow();
    // A fresh login: the notice is asked for 3 s after the registration. (The ending login's
    // notice slides away at once.)
    ad->Slide(true, 1);
    emit main_->Events()->registrationState(3, 0);
    ASSERT_TRUE(WaitFor([&] { return !ad->isVisible(); }, 1000));
    emit main_->Events()->registrationState(2, 200);
    ASSERT_TRUE(WaitFor([&] { return ad->isVisible(); }, 10000));
    EXPECT_TRUE(ad->Find<QLabel>(QStringLiteral("ad_title"))
                    ->text()
                    .contains(QStringLiteral("ORVALE 通知")));
    EXPECT_EQ(ad->Find<QAbstractButton>(QStringLiteral("ad_btn2"))->text(),
              QStringLiteral("新功能"));
    EXPECT_EQ(ad->Url(), QStringLiteral("http://127.0.0.1:9/notice"));
    Click(ad, "closebtn");

    // A registration refreshed during the same login asks again but shows nothing.
    emit main_->Events()->registrationState(2, 200);
    // Nothing tells when that query has come back (it starts 3 s after the registration, then
    // asks the service on loopback): the shortest window that still covers it.
    WaitFor([] { return false; }, 4500);
    EXPECT_FALSE(ad->isVisible());
}

}  // namespace
}  // namespace orvale::test

#include "popups_test.moc"

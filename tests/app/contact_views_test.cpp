// SPDX-License-Identifier: GPL-3.0-or-later
// The contacts and call-history pages and the contact dialogs in the main window, offscreen, with
// the real engine and the account's real user store: rows and number rows, the service-number
// suffix, contacts shown nowhere, deleting through a number row, the history limit and filter,
// names of history rows, selection sizes, the context menus, the add and edit dialogs. Pictures of
// both pages and both dialogs are kept under build/<dir>/artifacts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "app/app_test_env.h"
#include "app/dialogs/contact_dialogs.h"
#include "app/dialogs/message_box.h"
#include "app/main/contact_list.h"
#include "app/main/engine_events.h"
#include "app/main/history_list.h"
#include "app/main/list_pages.h"
#include "app/main/main_panel.h"
#include "app/posted_events.h"
#include "app/shell/commands.h"
#include "data/app_settings.h"
#include "data/folders.h"
#include "data/user_store.h"
#include "uikit/popup_menu.h"
#include "uikit/qt_test_app.h"

namespace orvale::test {
namespace {

using app::CCallHistroyListUI;
using app::CContractersListUI;
using app::CMessageBox;
using app::ContactDialog;

QString Artifacts()
{
    const QString dir = QStringLiteral(ORVALE_BINARY_DIR "/artifacts");
    QDir().mkpath(dir);
    return dir;
}

// What a person reads in a label (rich text as plain text).
QString Shown(QWidget* row, const char* label)
{
    auto* target = row != nullptr ? row->findChild<QLabel*>(QString::fromLatin1(label)) : nullptr;
    if (target == nullptr) {
        return QStringLiteral("<no label>");
    }
    QTextDocument document;
    document.setHtml(target->text());
    // Images (icons, spaces) are not text.
    return target->textFormat() == Qt::PlainText
               ? target->text()
               : document.toPlainText().remove(QChar::ObjectReplacementCharacter);
}

QString Markup(QWidget* row, const char* label)
{
    auto* target = row != nullptr ? row->findChild<QLabel*>(QString::fromLatin1(label)) : nullptr;
    return target != nullptr ? target->text() : QString();
}

bool ShownChild(QWidget* row, const char* name)
{
    auto* child = row != nullptr ? row->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    return child != nullptr && child->isVisibleTo(row);
}

// Runs `act` on the next modal window of type T, once it is shown.
template <typename T>
void WhenShown(std::function<void(T&)> act)
{
    auto* poll = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, tries] {
        auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
        if ((shown != nullptr && shown->isVisible()) || ++*tries > 500) {
            poll->stop();
            poll->deleteLater();
            if (shown != nullptr) {
                act(*shown);
            }
        }
    });
    poll->start(10);
}

void Type(ContactDialog& dialog, const char* edit, const QString& text)
{
    auto* field = dialog.Find<QLineEdit>(QString::fromLatin1(edit));
    ASSERT_NE(field, nullptr) << edit;
    field->setText(text);
}

QString Field(ContactDialog& dialog, const char* edit)
{
    auto* field = dialog.Find<QLineEdit>(QString::fromLatin1(edit));
    return field != nullptr ? field->text() : QStringLiteral("<no edit>");
}

void Press(ContactDialog& dialog, const char* button)
{
    if (auto* target = dialog.Find<QAbstractButton>(QString::fromLatin1(button))) {
        target->click();
    } else {
        ADD_FAILURE() << "no button " << button;
    }
}

class ContactViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        // The client's look, for the pictures.
        QFile sheet(QStringLiteral(":/skin/orvale.qss"));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        home_.Enter();
        ResetBaseFolder();
        CreateStartupFolders();
        CMessageBox::ClearAnswers();
        main_ = std::make_unique<app::MainPanel>();
        ASSERT_TRUE(main_->Create());
        main_->hide();
        main_->SetAccount(QStringLiteral("1001"), QStringLiteral("pw1001"));
        contacts_ = main_->Find<CContractersListUI>(QStringLiteral("contacter_list"));
        history_ = main_->Find<CCallHistroyListUI>(QStringLiteral("history_list"));
        ASSERT_NE(contacts_, nullptr);
        ASSERT_NE(history_, nullptr);
    }

    void TearDown() override
    {
        EXPECT_EQ(CMessageBox::PendingAnswers(), 0) << "a question was expected but not asked";
        CMessageBox::ClearAnswers();
        main_.reset();
        UserStore::Instance().CloseUserStore();
        ResetBaseFolder();
        qApp->setStyleSheet(QString());
    }

    void Registration(int state)
    {
        emit main_->Events()->registrationState(state, state == 2 ? 200 : 0);
        DeliverPostedEvents();
    }
    // Logs in with whatever the account's store holds.
    void GoOnline()
    {
        Registration(2);
        ASSERT_TRUE(WaitFor([] { return UserStore::Instance().IsUserStoreOpen(); }));
    }
    // Logs in, stores the contacts, and fills the pages as a login does.
    void GoOnlineWith(const std::vector<std::array<const char*, 5>>& contacts)
    {
        GoOnline();
        for (const auto& [name, mobile, office, home, service] : contacts) {
            UserStore::Instance().AddContact(name, mobile, office, home, service);
        }
        main_->Lists()->Fill();
    }
    void Command(int command)
    {
        uikit::PostCommand(main_.get(), command);
        DeliverPostedEvents();
    }
    // Selects a page by its tab option, as a person does.
    void ShowPage(int page)
    {
        static const char* const kOptions[] = {"contact", "makecall", "callhistory"};
        main_->Find<QAbstractButton>(QString::fromLatin1(kOptions[page]))->click();
        DeliverPostedEvents();
        ASSERT_EQ(main_->Find<QStackedWidget>(QStringLiteral("tabs"))->currentIndex(), page);
    }
    QString PhoneNumber() const
    {
        return main_->Find<QLineEdit>(QStringLiteral("phone_num"))->text();
    }
    // A click of a person on a row control, through the window.
    void ClickOn(QWidget* row, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->isVisible());
        const QPoint at = row->mapTo(main_.get(), QPoint(row->width() / 2, row->height() / 2));
        QTest::mouseClick(main_->windowHandle(), button, {}, at);
        DeliverPostedEvents();
    }
    QTreeWidgetItem* ContactNamed(const char* name) const
    {
        for (int i = 0; i < contacts_->topLevelItemCount(); ++i) {
            if (app::CContractersListUI::RowContact(contacts_->topLevelItem(i)).name ==
                QString::fromUtf8(name)) {
                return contacts_->topLevelItem(i);
            }
        }
        return nullptr;
    }
    const ContactRecord* StoredNamed(const char* name) const
    {
        UserStore& store = UserStore::Instance();
        for (int i = 0; i < store.GetContactCount(); ++i) {
            if (store.GetContactAt(i)->name == name) {
                return store.GetContactAt(i);
            }
        }
        return nullptr;
    }
    uikit::PopupMenu* OpenMenu(const char* control)
    {
        qDeleteAll(main_->findChildren<uikit::PopupMenu*>());
        main_->Deliver({QString::fromLatin1(uikit::notify::kMenu), QString::fromLatin1(control),
                        nullptr, 0, 0, main_->mapToGlobal(QPoint(40, 200))});
        return main_->findChild<uikit::PopupMenu*>();
    }
    void AddCalls(int count)
    {
        // Kinds by position, newest first: 0 1 2 0 1 2 ...; the newest is added last.
        for (int i = count - 1; i >= 0; --i) {
            UserStore::Instance().AddCallRecord(0, i % 3, i % 3 == 2 ? 0 : 30 + i, "",
                                                "55" + std::to_string(100 + i), "2026-12-16 10:00",
                                                "");
        }
    }

    ClientHome home_;
    std::unique_ptr<app::MainPanel> main_;
    CContractersListUI* contacts_ = nullptr;
    CCallHistroyListUI* history_ = nullptr;
};

TEST_F(ContactViewsTest, ContactRowsShowTheFirstNumberWithNumberRowsBelow)
{
    GoOnlineWith({{"Olga", "", "021-555", "", ""},
                  {"Mia", "139", "", "22", ""},
                  {"Sam", "", "", "", "80001"},
                  {"Nina", "", "", "", ""},
                  {"<b>Bob</b>", "{i logo.png}7", "", "", ""}});
    ShowPage(app::kPageContacts);

    // A contact with a name only is stored but shown nowhere.
    ASSERT_EQ(contacts_->topLevelItemCount(), 4);
    EXPECT_EQ(UserStore::Instance().GetContactCount(), 5);
    EXPECT_EQ(ContactNamed("Nina"), nullptr);

    QTreeWidgetItem* olga = ContactNamed("Olga");
    ASSERT_NE(olga, nullptr);
    EXPECT_EQ(olga->childCount(), 0);
    QWidget* olgaRow = contacts_->RowControl(olga);
    EXPECT_TRUE(Markup(olgaRow, "phone").contains(QLatin1String("icon_phone_a")));
    EXPECT_FALSE(Markup(olgaRow, "name").contains(QLatin1String("list_icon")));  // no expand image
    EXPECT_EQ(Shown(olgaRow, "phone").trimmed(), QStringLiteral("021-555"));

    QTreeWidgetItem* mia = ContactNamed("Mia");
    ASSERT_NE(mia, nullptr);
    ASSERT_EQ(mia->childCount(), 1);
    EXPECT_TRUE(Markup(contacts_->RowControl(mia), "phone").contains(QLatin1String("icon_phone.")));
    EXPECT_EQ(Shown(contacts_->RowControl(mia), "phone").trimmed(), QStringLiteral("139"));
    QWidget* miaHome = contacts_->RowControl(mia->child(0));
    EXPECT_TRUE(Markup(miaHome, "phone").contains(QLatin1String("icon_phone_b")));
    EXPECT_EQ(Shown(miaHome, "phone").trimmed(), QStringLiteral("22"));
    EXPECT_TRUE(Shown(miaHome, "name").trimmed().isEmpty());
    EXPECT_TRUE(Markup(contacts_->RowControl(mia), "name").contains(QLatin1String("list_icon_a")));
    EXPECT_FALSE(miaHome->isVisible());  // collapsed after loading

    EXPECT_EQ(Shown(contacts_->RowControl(ContactNamed("Sam")), "phone").trimmed(),
              QStringLiteral("80001 [免费通话]"));

    // Names and numbers are shown as they are, never as markup.
    QWidget* bob = contacts_->RowControl(ContactNamed("<b>Bob</b>"));
    EXPECT_TRUE(Shown(bob, "name").contains(QLatin1String("<b>Bob</b>")));
    EXPECT_EQ(Shown(bob, "phone").trimmed(), QStringLiteral("{i logo.png}7"));

    // A press on a contact with number rows expands it and puts its number into the field; a
    // press on its number row takes that number; a second press collapses it.
    main_->show();
    ClickOn(contacts_->RowControl(mia));
    EXPECT_TRUE(mia->isExpanded());
    EXPECT_TRUE(miaHome->isVisible());
    EXPECT_TRUE(Markup(contacts_->RowControl(mia), "name").contains(QLatin1String("list_icon_b")));
    EXPECT_EQ(PhoneNumber(), QStringLiteral("139"));
    ClickOn(miaHome);
    EXPECT_EQ(PhoneNumber(), QStringLiteral("22"));
    EXPECT_EQ(contacts_->SelectedRow(), mia->child(0));
    ClickOn(contacts_->RowControl(mia));
    EXPECT_FALSE(mia->isExpanded());
    EXPECT_FALSE(miaHome->isVisible());

    Command(app::kCmdExpandGroups);
    EXPECT_TRUE(mia->isExpanded());
    Command(app::kCmdCollapseGroups);
    EXPECT_FALSE(mia->isExpanded());

    // A double click dials the row's number (the engine has no account here, so no call starts).
    QWidget* olgaShown = contacts_->RowControl(olga);
    QTest::mouseDClick(main_->windowHandle(), Qt::LeftButton, {},
                       olgaShown->mapTo(main_.get(), olgaShown->rect().center()));
    DeliverPostedEvents();
    EXPECT_EQ(PhoneNumber(), QStringLiteral("021-555"));
    EXPECT_EQ(main_->Find<QLabel>(QStringLiteral("calling_contact_info_lable"))->text(),
              QStringLiteral("[Olga] 021-555"));
}

TEST_F(ContactViewsTest, DeletingANumberRowDeletesTheWholeContact)
{
    GoOnlineWith({{"Mia", "139", "", "22", ""}, {"Olga", "", "021-555", "", ""}});
    UserStore::Instance().AddCallRecord(0, 1, 5, "", "22", "2026-12-16 10:00", "");
    main_->Lists()->LoadHistory();
    ShowPage(app::kPageContacts);
    main_->show();
    QTreeWidgetItem* mia = ContactNamed("Mia");
    ASSERT_NE(mia, nullptr);

    // Nothing selected: nothing is asked or deleted.
    contacts_->clearSelection();
    Command(app::kCmdDeleteContact);
    EXPECT_EQ(UserStore::Instance().GetContactCount(), 2);

    // A right click on the number row selects it and opens the contacts menu.
    Command(app::kCmdExpandGroups);
    ClickOn(contacts_->RowControl(mia->child(0)), Qt::RightButton);
    EXPECT_EQ(contacts_->SelectedRow(), mia->child(0));
    uikit::PopupMenu* menu = main_->findChild<uikit::PopupMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("contacts_menu"));
    QAction* remove = menu->FindCommand(app::kCmdDeleteContact);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), QStringLiteral("删除联系人"));

    // "No" keeps it.
    CMessageBox::SetNextAnswer(QStringLiteral("btn_no"));
    remove->trigger();
    menu->close();
    ASSERT_TRUE(WaitFor([] { return CMessageBox::PendingAnswers() == 0; }));
    DeliverPostedEvents();  // whatever the answer set off has run
    EXPECT_EQ(UserStore::Instance().GetContactCount(), 2);

    QString question;
    QString title;
    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"), [&](CMessageBox& box) {
        question = box.Text();
        title = box.Caption();
    });
    Command(app::kCmdDeleteContact);
    EXPECT_EQ(question, QStringLiteral("确认删除选定的联系人?"));
    EXPECT_EQ(title, QStringLiteral("删除联系人"));
    EXPECT_EQ(contacts_->topLevelItemCount(), 1);
    EXPECT_EQ(ContactNamed("Mia"), nullptr);
    EXPECT_EQ(StoredNamed("Mia"), nullptr);
    ASSERT_NE(StoredNamed("Olga"), nullptr);
    // The history no longer names the deleted contact.
    ASSERT_EQ(history_->count(), 1);
    EXPECT_TRUE(ShownChild(history_->RowControl(0), "add_user_button"));

    // Gone from the file too.
    UserStore::Instance().CloseUserStore();
    UserStore::Instance().OpenUserStore(GetUserDatabaseBase("1001"));
    EXPECT_EQ(UserStore::Instance().GetContactCount(), 1);
}

TEST_F(ContactViewsTest, HistoryShowsTheLimitPlusOneAndFiltersByKind)
{
    GoOnline();
    AppSettings::Instance().SetInt("view_cdr_count", 20);
    AddCalls(30);
    main_->Lists()->Fill();
    EXPECT_EQ(history_->count(), 21);
    EXPECT_EQ(history_->RowNumber(0), QStringLiteral("55100"));

    // The filter from the history menu: only missed calls among the first 21 positions.
    ShowPage(app::kPageHistory);
    uikit::PopupMenu* menu = OpenMenu("history_list");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("history_menu"));
    ASSERT_NE(menu->FindCommand(app::kCmdFilterAll), nullptr);
    EXPECT_TRUE(menu->FindCommand(app::kCmdFilterAll)->isChecked());
    menu->FindCommand(app::kCmdFilterMissed)->trigger();
    menu->close();
    ASSERT_TRUE(WaitFor([this] { return history_->count() == 7; }));
    for (int i = 0; i < history_->count(); ++i) {
        EXPECT_TRUE(Markup(history_->RowControl(i), "icon").contains(QLatin1String("missed")));
        EXPECT_EQ(Shown(history_->RowControl(i), "talk_time"), QStringLiteral("00:00:00"));
    }
    EXPECT_EQ(history_->RowNumber(history_->count() - 1), QStringLiteral("55120"));
    menu = OpenMenu("tabs");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->FindCommand(app::kCmdFilterMissed)->isChecked());
    menu->close();
    DeliverPostedEvents();

    // No menu on the dial pad.
    ShowPage(app::kPageDialPad);
    EXPECT_EQ(OpenMenu("tabs"), nullptr);

    // Logging out empties both pages; the next login shows every record again.
    Registration(3);
    ASSERT_TRUE(WaitFor([] { return !UserStore::Instance().IsUserStoreOpen(); }));
    EXPECT_EQ(history_->count(), 0);
    EXPECT_EQ(contacts_->topLevelItemCount(), 0);
    GoOnline();
    EXPECT_EQ(main_->Lists()->Filter(), app::kCmdFilterAll);
    EXPECT_EQ(history_->count(), 21);
}

TEST_F(ContactViewsTest, HistoryRowsNameTheirContactAndGrowWhenSelected)
{
    GoOnlineWith({{"Ann", "", "5551", "", ""}});
    UserStore& store = UserStore::Instance();
    store.AddCallRecord(0, 0, 65, "", "777", "2026-12-15 08:00", "/tmp/rec/777.wav");
    store.AddCallRecord(1, 1, 3725, "", "5551", "2026-12-16 09:30", "");
    main_->Lists()->LoadHistory();
    ASSERT_EQ(history_->count(), 2);

    // The stored name is empty: the contact having the number names the row.
    QWidget* ann = history_->RowControl(0);
    EXPECT_EQ(Shown(ann, "name"), QStringLiteral("Ann"));
    EXPECT_TRUE(ShownChild(ann, "name"));
    EXPECT_FALSE(ShownChild(ann, "add_user_button"));
    EXPECT_FALSE(ShownChild(ann, "record_btn"));
    EXPECT_TRUE(Markup(ann, "phone").contains(QLatin1String("icon_phone_a")));
    EXPECT_EQ(Shown(ann, "talk_time"), QStringLiteral("01:02:05"));
    EXPECT_EQ(Shown(ann, "date"), QStringLiteral("2026-12-16 09:30"));

    QWidget* unknown = history_->RowControl(1);
    EXPECT_FALSE(ShownChild(unknown, "name"));
    EXPECT_TRUE(ShownChild(unknown, "add_user_button"));
    EXPECT_TRUE(ShownChild(unknown, "record_btn"));

    // The pointer over a row's label shows the row's hover state.
    ShowPage(app::kPageHistory);
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.get()));
    auto rowColour = [this, unknown] {
        const QPoint at = unknown->mapTo(history_->viewport(),
                                         QPoint(unknown->width() - 3, unknown->height() / 2));
        return history_->viewport()->grab().toImage().pixel(at);
    };
    const QRgb plain = rowColour();
    auto* phone = unknown->findChild<QLabel*>(QStringLiteral("phone"));
    QTest::mouseMove(main_->windowHandle(),
                     phone->mapTo(main_.get(), QPoint(3, phone->height() / 2)));
    EXPECT_TRUE(WaitFor([&] { return rowColour() != plain; }));

    // The selected row is large with the large image; the one before returns to small.
    ClickOn(ann);
    EXPECT_EQ(PhoneNumber(), QStringLiteral("5551"));
    EXPECT_EQ(history_->item(0)->sizeHint().height(), 48);
    EXPECT_TRUE(Markup(ann, "icon").contains(QLatin1String("icon_history_inc_b")));
    ClickOn(unknown);
    EXPECT_EQ(PhoneNumber(), QStringLiteral("777"));
    EXPECT_EQ(history_->item(0)->sizeHint().height(), 24);
    EXPECT_TRUE(Markup(ann, "icon").contains(QLatin1String("icon_history_inc_s")));
    EXPECT_EQ(history_->item(1)->sizeHint().height(), 48);

    // "呼叫" dials the selected row's number.
    main_->Find<QLineEdit>(QStringLiteral("phone_num"))->clear();
    history_->setCurrentRow(0);
    Command(app::kCmdCallSelected);
    EXPECT_EQ(PhoneNumber(), QStringLiteral("5551"));
    EXPECT_EQ(main_->Find<QLabel>(QStringLiteral("calling_contact_info_lable"))->text(),
              QStringLiteral("[Ann] 5551"));

    // The row's add button opens the add dialog with the number as the mobile number; the saved
    // contact names the row from then on.
    QString offered;
    WhenShown<app::AddUserDialog>([&offered](app::AddUserDialog& dialog) {
        offered = Field(dialog, "cellphone");
        Type(dialog, "name", QStringLiteral("Uma"));
        Press(dialog, "btn_ok");
    });
    history_->RowControl(1)
        ->findChild<QAbstractButton*>(QStringLiteral("add_user_button"))
        ->click();
    EXPECT_EQ(offered, QStringLiteral("777"));
    ASSERT_NE(StoredNamed("Uma"), nullptr);
    EXPECT_EQ(StoredNamed("Uma")->mobile, "777");
    EXPECT_EQ(Shown(history_->RowControl(1), "name"), QStringLiteral("Uma"));
    EXPECT_FALSE(ShownChild(history_->RowControl(1), "add_user_button"));

    // The recording button hands its file on; the window shows it in the file manager.
    CCallHistroyListUI list;
    list.AddRecord({1, 0, 0, 5, QString(), QStringLiteral("777"), QString(),
                    QStringLiteral("/tmp/rec/777.wav")});
    QString asked;
    QObject::connect(&list, &CCallHistroyListUI::recordingRequested,
                     [&asked](const QString& file) { asked = file; });
    list.RowControl(0)->findChild<QAbstractButton*>(QStringLiteral("record_btn"))->click();
    EXPECT_EQ(asked, QStringLiteral("/tmp/rec/777.wav"));

    // Deleting a record, then all of them, asks first.
    history_->setCurrentRow(0);
    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"), [](CMessageBox& box) {
        EXPECT_EQ(box.Text(), QStringLiteral("确认删除选定的通话记录?"));
        EXPECT_EQ(box.Caption(), QStringLiteral("删除通话记录"));
    });
    Command(app::kCmdDeleteRecord);
    ASSERT_EQ(history_->count(), 1);
    EXPECT_EQ(history_->RowNumber(0), QStringLiteral("777"));
    EXPECT_EQ(store.GetCallRecordCount(), 1);
    history_->setCurrentRow(0);
    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"), [](CMessageBox& box) {
        EXPECT_EQ(box.Text(), QStringLiteral("确认删除所有的通话记录?"));
    });
    Command(app::kCmdDeleteAllRecords);
    EXPECT_EQ(history_->count(), 0);
    EXPECT_EQ(store.GetCallRecordCount(), 0);
}

TEST_F(ContactViewsTest, AddAndEditDialogsRoundTrip)
{
    GoOnlineWith(
        {{"Ann", "131", "", "", ""}, {"Mia", "139", "", "22", ""}, {"Olga", "", "21", "", ""}});
    ShowPage(app::kPageContacts);
    main_->show();
    UserStore& store = UserStore::Instance();

    // An empty name is refused with a notice and the dialog stays open; then a full contact is
    // saved and shown last.
    bool stayedOpen = false;
    QString notice;
    WhenShown<app::AddUserDialog>([&](app::AddUserDialog& dialog) {
        dialog.grab().save(Artifacts() + QStringLiteral("/contact-add-dialog-empty.png"));
        Type(dialog, "cellphone", QStringLiteral("138"));
        CMessageBox::SetNextAnswer(QStringLiteral("btn_ok"), [&notice](CMessageBox& box) {
            notice = box.Caption() + QLatin1Char('|') + box.Text();
        });
        Press(dialog, "btn_ok");
        stayedOpen = dialog.isVisible();
        Type(dialog, "name", QStringLiteral("Zed"));
        Type(dialog, "officephone", QStringLiteral("010"));
        Type(dialog, "vantora", QStringLiteral("80009"));
        dialog.grab().save(Artifacts() + QStringLiteral("/contact-add-dialog.png"));
        Press(dialog, "btn_ok");
    });
    Command(app::kCmdAddContact);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(notice, QStringLiteral("信息不全|联系人名称不能为空 !"));
    const ContactRecord* zed = StoredNamed("Zed");
    ASSERT_NE(zed, nullptr);
    EXPECT_EQ(zed->mobile, "138");
    EXPECT_EQ(zed->office, "010");
    EXPECT_EQ(zed->home, "");
    EXPECT_EQ(zed->sip_url, "80009");
    ASSERT_EQ(contacts_->topLevelItemCount(), 4);
    EXPECT_EQ(ContactNamed("Zed"), contacts_->topLevelItem(3));
    EXPECT_EQ(ContactNamed("Zed")->childCount(), 2);

    // Cancel and a name-only contact: nothing new in the tree, the name-only one in the store.
    WhenShown<app::AddUserDialog>([](app::AddUserDialog& dialog) {
        Type(dialog, "name", QStringLiteral("Ghost"));
        Press(dialog, "btn_cancel");
    });
    Command(app::kCmdAddContact);
    EXPECT_EQ(StoredNamed("Ghost"), nullptr);
    WhenShown<app::AddUserDialog>([](app::AddUserDialog& dialog) {
        Type(dialog, "name", QStringLiteral("Solo"));
        Press(dialog, "btn_ok");
    });
    Command(app::kCmdAddContact);
    EXPECT_NE(StoredNamed("Solo"), nullptr);
    EXPECT_EQ(contacts_->topLevelItemCount(), 4);

    // Editing from a number row edits its contact, which keeps its place in the list.
    Command(app::kCmdExpandGroups);
    contacts_->setCurrentItem(ContactNamed("Mia")->child(0));
    app::ContactData offered;
    WhenShown<app::EditUserDialog>([&offered](app::EditUserDialog& dialog) {
        offered = {Field(dialog, "name"),        Field(dialog, "cellphone"),
                   Field(dialog, "officephone"), Field(dialog, "homephone"),
                   Field(dialog, "vantora"),     0};
        dialog.grab().save(Artifacts() + QStringLiteral("/contact-edit-dialog.png"));
        Type(dialog, "name", QStringLiteral("Mia Li"));
        Type(dialog, "homephone", QString());
        Type(dialog, "officephone", QStringLiteral("023"));
        Press(dialog, "btn_ok");
    });
    Command(app::kCmdEditContact);
    EXPECT_EQ(offered.name, QStringLiteral("Mia"));
    EXPECT_EQ(offered.mobile, QStringLiteral("139"));
    EXPECT_EQ(offered.home, QStringLiteral("22"));
    EXPECT_TRUE(offered.office.isEmpty());
    ASSERT_EQ(contacts_->topLevelItemCount(), 4);
    QTreeWidgetItem* edited = contacts_->topLevelItem(1);
    EXPECT_EQ(CContractersListUI::RowContact(edited).name, QStringLiteral("Mia Li"));
    ASSERT_EQ(edited->childCount(), 1);
    EXPECT_TRUE(Markup(contacts_->RowControl(edited->child(0)), "phone")
                    .contains(QLatin1String("icon_phone_a")));

    // The change is in the file.
    store.CloseUserStore();
    store.OpenUserStore(GetUserDatabaseBase("1001"));
    const ContactRecord* mia = StoredNamed("Mia Li");
    ASSERT_NE(mia, nullptr);
    EXPECT_EQ(mia->mobile, "139");
    EXPECT_EQ(mia->office, "023");
    EXPECT_EQ(mia->home, "");
    EXPECT_EQ(store.GetContactCount(), 5);  // Ann, Mia Li, Olga, Zed, Solo
}

TEST_F(ContactViewsTest, DeleteQuestionNamesTheContactNotItsRowAcrossALogout)
{
    GoOnlineWith({{"Mia", "139", "", "", ""}, {"Olga", "021-555", "", "", ""}});
    ShowPage(app::kPageContacts);
    main_->show();
    contacts_->setCurrentItem(ContactNamed("Mia"));
    ASSERT_NE(contacts_->SelectedRow(), nullptr);

    // While the question is open the account logs out (the list is emptied) and in again (the
    // list is filled with new rows): the answer deletes the contact asked about, by its id.
    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"), [this](CMessageBox&) {
        Registration(3);
        EXPECT_EQ(contacts_->topLevelItemCount(), 0);
        GoOnline();
        EXPECT_EQ(contacts_->topLevelItemCount(), 2);
    });
    Command(app::kCmdDeleteContact);
    EXPECT_EQ(StoredNamed("Mia"), nullptr);
    EXPECT_NE(StoredNamed("Olga"), nullptr);
    EXPECT_EQ(ContactNamed("Mia"), nullptr);
    EXPECT_NE(ContactNamed("Olga"), nullptr);

    // Logged out while asked: nothing is deleted, the next login shows the contact again.
    contacts_->setCurrentItem(ContactNamed("Olga"));
    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"),
                               [this](CMessageBox&) { Registration(3); });
    Command(app::kCmdDeleteContact);
    GoOnline();
    EXPECT_NE(StoredNamed("Olga"), nullptr);
    EXPECT_NE(ContactNamed("Olga"), nullptr);
}

TEST_F(ContactViewsTest, DeleteQuestionNamesTheRecordNotItsRowAcrossAFinishedCall)
{
    GoOnline();
    AddCalls(3);  // 55100 newest, 55101, 55102
    main_->Lists()->LoadHistory();
    ShowPage(app::kPageHistory);
    main_->show();
    ASSERT_EQ(history_->count(), 3);
    history_->setCurrentRow(1);
    ASSERT_EQ(history_->RowNumber(1), QStringLiteral("55101"));

    // A call finishes while the question is open: its record takes the top row and the rows
    // below move down by one.
    CMessageBox::SetNextAnswer(QStringLiteral("btn_yes"), [this](CMessageBox&) {
        app::EngineCallLog log;
        log.from = QStringLiteral("1001");
        log.to = QStringLiteral("777");
        log.startDate = QStringLiteral("2026-12-16 11:00");
        emit main_->Events()->callLogUpdated(log);
        DeliverPostedEvents();
        EXPECT_EQ(history_->count(), 4);
    });
    Command(app::kCmdDeleteRecord);
    std::vector<std::string> shown;
    for (int i = 0; i < history_->count(); ++i) {
        shown.push_back(history_->RowNumber(i).toStdString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"777", "55100", "55102"}));
    std::vector<std::string> stored;
    UserStore& store = UserStore::Instance();
    for (int i = 0; i < store.GetCallRecordCount(); ++i) {
        stored.push_back(store.GetCallRecordAt(i)->number);
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"55100", "55102", "777"}));
}

TEST_F(ContactViewsTest, PicturesOfBothPages)
{
    GoOnline();
    UserStore& store = UserStore::Instance();
    store.AddCallRecord(0, 2, 0, "", "13577778888", "2026-12-14 21:30", "");
    store.AddCallRecord(3, 0, 12, "语音测试", "80002", "2026-12-15 08:03", "");
    store.AddCallRecord(1, 1, 42, "", "021-55501234", "2026-12-15 18:40", "");
    store.AddCallRecord(0, 0, 205, "张伟", "13800138000", "2026-12-16 09:12",
                        "/tmp/records/13800138000.wav");
    for (const auto& [name, mobile, office, home, service] :
         std::vector<std::array<const char*, 5>>{{"张伟", "13800138000", "", "010-62345678", ""},
                                                 {"李娜", "", "021-55501234", "", ""},
                                                 {"王芳", "13912345678", "0755-8888", "", "80003"},
                                                 {"客服中心", "", "", "", "80001"}}) {
        store.AddContact(name, mobile, office, home, service);
    }
    main_->Lists()->Fill();
    main_->show();

    ShowPage(app::kPageContacts);
    contacts_->SetContactExpanded(contacts_->topLevelItem(0), true);
    contacts_->setCurrentItem(contacts_->topLevelItem(1));
    DeliverPostedEvents();
    EXPECT_TRUE(main_->grab().save(Artifacts() + QStringLiteral("/main-window-contacts.png")));

    ShowPage(app::kPageHistory);
    history_->setCurrentRow(0);
    DeliverPostedEvents();
    EXPECT_TRUE(main_->grab().save(Artifacts() + QStringLiteral("/main-window-history.png")));
}

}  // namespace
}  // namespace orvale::test

// SPDX-License-Identifier: GPL-3.0-or-later
// A test driver loaded into the real desktop client with LD_PRELOAD, so a test can run the
// program exactly as a user starts it (scripts/run) and still work its controls by object name.
// It does nothing unless ORVALE_DRIVER_SOCKET is set and the program is the client ("orvale"):
// scripts/run hands its environment to the build tools and the service too.
//
// Once the client's event loop runs, it listens on the local socket ORVALE_DRIVER_SOCKET and
// answers each command line with one line, "ok[ VALUE]" or "error TEXT". NAME is an object
// name, or OUTER/NAME for the one inside the widget named OUTER; the visible widget of that name
// is taken before a hidden one.
//   pid                     the client's process id
//   windows                 the visible top-level windows: "NAME:CLASS" separated by spaces
//   visible NAME            yes | no
//   text NAME               the text of a label, line edit, button or combo box
//   set NAME TEXT           types TEXT into a line edit or an editable combo box
//   click NAME              clicks a visible, enabled button (as a user can)
//   checked NAME            yes | no
//   items NAME              a combo box's or a list's rows, each row's texts joined by " ; ",
//                           rows by " | " (a row shown as a widget gives its labels' texts)
//   select NAME ROW         picks a row of a combo box or a list
//   trigger NAME TEXT       triggers the action TEXT of the menu NAME (a visible popup menu)
//   grab NAME FILE          saves a picture of the window holding NAME as a PNG file
//   close NAME              closes the window holding NAME (the window manager's close)
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPixmap>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

// Whether `w` lies inside a widget named `outer` (any outer widget when empty).
bool Inside(QWidget* w, const QString& outer)
{
    if (outer.isEmpty()) {
        return true;
    }
    for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (p->objectName() == outer) {
            return true;
        }
    }
    return false;
}

// NAME, or OUTER/NAME for the one inside the widget named OUTER (names repeat across windows).
QWidget* Find(const QString& path)
{
    const QString outer = path.contains(u'/') ? path.section(u'/', 0, 0) : QString();
    const QString name = path.section(u'/', -1);
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() != name || !Inside(w, outer)) {
            continue;
        }
        if (w->isVisible()) {
            return w;
        }
        hidden = hidden != nullptr ? hidden : w;
    }
    return hidden;
}

QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        return combo->currentText();
    }
    if (auto* text = qobject_cast<QTextEdit*>(w)) {
        return text->toPlainText();
    }
    return {};
}

// The texts a row widget shows, in their order in the widget tree.
QString RowWidgetText(QWidget* row)
{
    QStringList parts;
    for (QWidget* child : row->findChildren<QWidget*>()) {
        const QString text = TextOf(child);
        if (!text.isEmpty() && !qobject_cast<QAbstractButton*>(child) && child->isVisibleTo(row)) {
            parts << text;
        }
    }
    return parts.join(QStringLiteral(" ; "));
}

// Where a user clicks a button: its middle, or for a check box or radio button the middle of its
// box and label (a wide one does not take clicks beyond its label).
QPoint ClickPoint(QAbstractButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (qobject_cast<QCheckBox*>(button) != nullptr) {
        return button->style()
            ->subElementRect(QStyle::SE_CheckBoxClickRect, &option, button)
            .center();
    }
    if (qobject_cast<QRadioButton*>(button) != nullptr) {
        return button->style()
            ->subElementRect(QStyle::SE_RadioButtonClickRect, &option, button)
            .center();
    }
    return button->rect().center();
}

QString Items(QWidget* w)
{
    QStringList rows;
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i) {
            rows << combo->itemText(i);
        }
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            QWidget* row = list->itemWidget(item);
            rows << (row != nullptr ? RowWidgetText(row) : item->text());
        }
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* model = view->model();
        for (int r = 0; model != nullptr && r < model->rowCount(view->rootIndex()); ++r) {
            const QModelIndex index = model->index(r, 0, view->rootIndex());
            QWidget* row = view->indexWidget(index);
            QStringList fields;
            for (int c = 0; c < model->columnCount(view->rootIndex()); ++c) {
                fields << model->index(r, c, view->rootIndex()).data().toString();
            }
            rows << (row != nullptr ? RowWidgetText(row) : fields.join(QStringLiteral(" ; ")));
        }
    } else {
        return QStringLiteral("error %1 has no rows").arg(w->metaObject()->className());
    }
    return QStringLiteral("ok ") + rows.join(QStringLiteral(" | "));
}

QString Select(QWidget* w, int row)
{
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (row < 0 || row >= combo->count()) {
            return QStringLiteral("error no row %1").arg(row);
        }
        combo->setCurrentIndex(row);
        return QStringLiteral("ok");
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
        if (!index.isValid()) {
            return QStringLiteral("error no row %1").arg(row);
        }
        view->setCurrentIndex(index);
        emit view->clicked(index);
        return QStringLiteral("ok");
    }
    return QStringLiteral("error %1 has no rows").arg(w->metaObject()->className());
}

QString Run(const QString& line)
{
    const QString command = line.section(u' ', 0, 0);
    const QString name = line.section(u' ', 1, 1);
    const QString rest = line.section(u' ', 2);
    if (command == QStringLiteral("pid")) {
        return QStringLiteral("ok %1").arg(QCoreApplication::applicationPid());
    }
    if (command == QStringLiteral("windows")) {
        QStringList shown;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) {
                shown << w->objectName() + u':' + QString::fromLatin1(w->metaObject()->className());
            }
        }
        return QStringLiteral("ok ") + shown.join(u' ');
    }
    QWidget* w = Find(name);
    if (w == nullptr) {
        return command == QStringLiteral("visible") ? QStringLiteral("ok no")
                                                    : QStringLiteral("error no widget ") + name;
    }
    if (command == QStringLiteral("visible")) {
        return w->isVisible() ? QStringLiteral("ok yes") : QStringLiteral("ok no");
    }
    if (command == QStringLiteral("text")) {
        return QStringLiteral("ok ") + TextOf(w);
    }
    if (command == QStringLiteral("checked")) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        return button != nullptr && button->isChecked() ? QStringLiteral("ok yes")
                                                        : QStringLiteral("ok no");
    }
    if (command == QStringLiteral("items")) {
        return Items(w);
    }
    if (command == QStringLiteral("select")) {
        return Select(w, rest.toInt());
    }
    if (command == QStringLiteral("grab")) {
        return w->window()->grab().save(rest, "PNG") ? QStringLiteral("ok")
                                                     : QStringLiteral("error cannot save ") + rest;
    }
    if (command == QStringLiteral("close")) {
        w->window()->close();
        return QStringLiteral("ok");
    }
    // The rest acts on the control as a user would: only on what is shown and enabled.
    if (!w->isVisible() || !w->isEnabled()) {
        return QStringLiteral("error %1 is hidden or disabled").arg(name);
    }
    if (command == QStringLiteral("set")) {
        auto* combo = qobject_cast<QComboBox*>(w);
        auto* edit = combo != nullptr ? combo->lineEdit() : qobject_cast<QLineEdit*>(w);
        if (edit == nullptr) {
            return QStringLiteral("error %1 takes no text").arg(name);
        }
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, rest);
        return QStringLiteral("ok");
    }
    // A click or an action may open a modal window whose loop runs until it is answered: the
    // answer goes first and the click follows from the event loop.
    if (command == QStringLiteral("click")) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (button == nullptr) {
            return QStringLiteral("error %1 is not a button").arg(name);
        }
        QTimer::singleShot(0, button, [button] {
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, ClickPoint(button));
        });
        return QStringLiteral("ok");
    }
    if (command == QStringLiteral("trigger")) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (menu == nullptr) {
            return QStringLiteral("error %1 is not a menu").arg(name);
        }
        for (QAction* action : menu->actions()) {
            if (action->text() == rest) {
                QTimer::singleShot(0, action, [menu, action] {
                    menu->close();
                    action->trigger();
                });
                return QStringLiteral("ok");
            }
        }
        return QStringLiteral("error no action ") + rest;
    }
    return QStringLiteral("error unknown command ") + command;
}

void Serve(QLocalSocket* socket)
{
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        while (socket->canReadLine()) {
            const QString line = QString::fromUtf8(socket->readLine()).trimmed();
            const QString answer = Run(line);
            socket->write((answer + u'\n').toUtf8());
            socket->flush();
        }
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void StartDriver()
{
    const QString path = qEnvironmentVariable("ORVALE_DRIVER_SOCKET");
    if (path.isEmpty() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QFileInfo(QCoreApplication::applicationFilePath()).fileName() != QStringLiteral("orvale")) {
        return;
    }
    // Called while the application is being built: listen once its event loop runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [path] {
            auto* server = new QLocalServer(QCoreApplication::instance());
            QLocalServer::removeServer(path);
            if (!server->listen(path)) {
                qInfo("journey driver: cannot listen on %s", qPrintable(path));
                return;
            }
            QObject::connect(server, &QLocalServer::newConnection, server, [server] {
                while (QLocalSocket* socket = server->nextPendingConnection()) {
                    Serve(socket);
                }
            });
        },
        Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

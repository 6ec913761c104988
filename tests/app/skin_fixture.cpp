// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/skin_fixture.h"

#include <QApplication>
#include <QFile>
#include <QUiLoader>
#include <mutex>

namespace skin_test {

namespace {

// g_messages points at the live capture's list and is null otherwise. g_previous keeps the handler
// that Collect replaced, so that it can be called on.
QStringList* g_messages = nullptr;
QtMessageHandler g_previous = nullptr;

// Collect keeps warnings, critical and fatal messages but drops debug and info. Every message is
// still passed on to the previous handler, so normal output continues.
void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The offscreen platform says for every window with a size limit that it cannot pass the
    // limit on to a window system; that is the platform's, not the layout's.
    const bool platformNote = text.contains(QLatin1String("propagateSizeHints"));
    if (g_messages != nullptr && type != QtDebugMsg && type != QtInfoMsg && !platformNote) {
        g_messages->append(text);
    }
    if (g_previous != nullptr) {
        g_previous(type, context, text);
    }
}

}  // namespace

const QStringList& LayoutNames()
{
    static const QStringList names = {
        QStringLiteral("login"),        QStringLiteral("skin"),
        QStringLiteral("call_pop"),     QStringLiteral("advertisement"),
        QStringLiteral("unlock"),       QStringLiteral("sys_set"),
        QStringLiteral("user_add"),     QStringLiteral("user_edit"),
        QStringLiteral("msg_box"),      QStringLiteral("msg_box_4ac"),
        QStringLiteral("popup_menu"),   QStringLiteral("popup_menu_item"),
        QStringLiteral("contact_item"), QStringLiteral("call_histroy_item"),
    };
    return names;
}

void EnsureApplication()
{
    static std::once_flag once;
    // call_once makes repeated calls from several suites build a single QApplication.
    std::call_once(once, [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // The platform is set before the QApplication is constructed, because that is when Qt
            // picks it.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // argc and argv are static because QApplication requires both to stay valid for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "skin_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives until the process ends
        qApp->setStyleSheet(ReadResource(QStringLiteral(":/skin/orvale.qss")));
    });
}

MessageCapture::MessageCapture()
{
    static QStringList messages;
    // The one static list is cleared on each construction, so a capture never reports an earlier
    // capture's messages. Because of the single globals, only one capture can be active at a time.
    messages.clear();
    g_messages = &messages;
    g_previous = qInstallMessageHandler(Collect);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    g_messages = nullptr;
}

const QStringList& MessageCapture::Messages() const
{
    // This may be called only while the capture is alive. The destructor sets g_messages to null.
    return *g_messages;
}

std::unique_ptr<QWidget> LoadLayout(const QString& name)
{
    QFile file(QStringLiteral(":/skin/%1.ui").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QUiLoader loader;
    // QUiLoader::load returns null when building fails, which gives an empty pointer.
    return std::unique_ptr<QWidget>(loader.load(&file));
}

QString ReadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace skin_test

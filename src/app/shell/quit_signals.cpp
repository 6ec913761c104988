// SPDX-License-Identifier: GPL-3.0-or-later
// Quit signals through a self-pipe: the handler only writes one byte.
#include "app/shell/quit_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvale::app {
namespace {

// The handler writes to [1] and the notifier reads [0]. Both stay -1 until CatchQuitSignals
// succeeds.
int g_pipe[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchQuitSignals()
{
    // A second call returns at once. If socketpair fails, no handler is installed. SA_RESTART
    // resumes system calls the signal interrupted.
    if (g_pipe[0] >= 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kQuitSignals) {
        sigaction(signal, &action, nullptr);
    }
}

QuitSignals::QuitSignals(std::function<void()> onQuit, QObject* parent)
    : QObject(parent), onQuit_(std::move(onQuit))
{
    CatchQuitSignals();
    if (g_pipe[0] < 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // All waiting bytes are drained before one call to onQuit_, so several signals read in the
        // same activation lead to a single call.
        while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        onQuit_();
    });
}

QuitSignals::~QuitSignals()
{
    if (g_pipe[0] < 0) {
        return;
    }
    // The default actions are restored before the descriptors close, so a late signal never writes
    // to a closed pipe. Resetting g_pipe lets CatchQuitSignals create a new pair.
    for (int signal : kQuitSignals) {
        ::signal(signal, SIG_DFL);
    }
    notifier_.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace orvale::app

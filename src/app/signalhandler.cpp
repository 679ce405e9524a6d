#include "signalhandler.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// One pipe for the process: the signal disposition is process-wide as well.
int g_pipe[2] = {-1, -1};

void onSignal(int sig)
{
    const int saved = errno;
    const char c = char(sig);
    const ssize_t n = ::write(g_pipe[1], &c, 1);
    (void)n;
    errno = saved;
}

const int QuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

SignalHandler::SignalHandler(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalHandler::drain);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : QuitSignals)
        ::sigaction(sig, &sa, nullptr);
}

SignalHandler::~SignalHandler()
{
    if (!m_notifier)
        return;
    // The signals take their default action again; the pipe stays for a
    // handler made later in the same process.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : QuitSignals)
        ::sigaction(sig, &sa, nullptr);
}

void SignalHandler::drain()
{
    char buf[16];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            ++m_received;
            emit quitRequested(int(buf[i]));
        }
    }
}

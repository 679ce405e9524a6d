// A workstation's network made of two network namespaces: "the
// workstation", which the test's main thread enters, with a veth link and a
// default route to "the router" at the other end of the link. The test
// brings the link, its carrier or the default route down and up. Nothing
// leaves the two namespaces: the router has no route anywhere else.
//
// The main thread enters the workstation namespace with setns (rather than
// running the code under test as a child under "ip netns exec"), so that
// the watch, the engine, the probes and the checks live in one process and
// the test reads their state directly. Sockets belong to the namespace of
// the thread that makes them, and threads started later by the main thread
// (Qt's name lookups) inherit it.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

inline bool runIp(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class WorkstationNet
{
public:
    QString ws, router;          // namespace names
    QString wsLink, routerLink;  // the veth ends
    QString prefix;              // "198.18.N."
    QString gateway;             // the router's address
    QString gateway6;            // its IPv6 address
    QString wsAddress6;          // the workstation's, with its prefix length
    QString error;

    bool start()
    {
        if (::geteuid() != 0) {
            error = QStringLiteral("building network namespaces needs root");
            return false;
        }
        removeStale();
        const qint64 pid = ::getpid();
        ws = QStringLiteral("sntws%1").arg(pid);
        router = QStringLiteral("sntwsr%1").arg(pid);
        wsLink = QStringLiteral("sws%1a").arg(pid);
        routerLink = QStringLiteral("sws%1b").arg(pid);
        prefix = QStringLiteral("198.18.%1.").arg(pid % 250 + 1);
        gateway = prefix + QStringLiteral("2");
        gateway6 = QStringLiteral("fd53:%1::2").arg(pid % 65000, 0, 16);
        wsAddress6 = QStringLiteral("fd53:%1::1/64").arg(pid % 65000, 0, 16);
        const QList<QStringList> steps = {
            {"netns", "add", ws},
            {"netns", "add", router},
            {"-n", ws, "link", "add", wsLink, "type", "veth", "peer", "name", routerLink, "netns", router},
            {"-n", ws, "addr", "add", prefix + "1/24", "dev", wsLink},
            {"-n", ws, "addr", "add", wsAddress6, "dev", wsLink, "nodad"},
            {"-n", ws, "link", "set", wsLink, "up"},
            {"-n", ws, "link", "set", "lo", "up"},
            {"-n", router, "addr", "add", gateway + "/24", "dev", routerLink},
            {"-n", router, "addr", "add", gateway6 + "/64", "dev", routerLink, "nodad"},
            {"-n", router, "link", "set", routerLink, "up"},
            {"-n", router, "link", "set", "lo", "up"},
            {"-n", ws, "route", "add", "default", "via", gateway},
        };
        m_made = true;
        for (const QStringList &step : steps) {
            QString out;
            if (!runIp(step, &out)) {
                error = QStringLiteral("ip %1 failed (package iproute2): %2").arg(step.join(u' '), out.trimmed());
                stop();
                return false;
            }
        }
        m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(qPrintable(QStringLiteral("/run/netns/") + ws), O_RDONLY | O_CLOEXEC);
        const bool entered = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
        if (!entered) {
            error = QStringLiteral("cannot enter the namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            stop();
            return false;
        }
        return true;
    }

    // Back to the machine's namespace, and both namespaces gone (the veth
    // pair with them).
    void stop()
    {
        if (m_home >= 0) {
            ::setns(m_home, CLONE_NEWNET);
            ::close(m_home);
            m_home = -1;
        }
        if (!m_made)
            return;
        runIp({"netns", "del", ws});
        runIp({"netns", "del", router});
        m_made = false;
    }
    ~WorkstationNet() { stop(); }

    // The normal state: every link up and the IPv4 default route in place
    // (a link taken down loses its IPv6 address too).
    bool restore()
    {
        return runIp({"-n", router, "link", "set", routerLink, "up"}) &&
               runIp({"-n", ws, "link", "set", wsLink, "up"}) &&
               runIp({"-n", ws, "addr", "replace", wsAddress6, "dev", wsLink, "nodad"}) &&
               runIp({"-n", ws, "route", "replace", "default", "via", gateway}) &&
               (runIp({"-n", ws, "-6", "route", "del", "default"}), true);
    }

    // A listening TCP socket at the router's address (the kernel completes
    // the connections; nothing needs to accept them). Made by a thread that
    // enters the router's namespace, so the socket lives there. Returns the
    // descriptor; `port` gets its port.
    int listenAtRouter(quint16 *port)
    {
        int fd = -1;
        std::thread maker([&] {
            const int ns = ::open(qPrintable(QStringLiteral("/run/netns/") + router), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
                if (ns >= 0)
                    ::close(ns);
                return;
            }
            ::close(ns);
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, qPrintable(gateway), &a.sin_addr);
            socklen_t len = sizeof a;
            if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
                ::close(fd);
                fd = -1;
                return;
            }
            *port = ntohs(a.sin_port);
        });
        maker.join();
        return fd;
    }

    // Namespaces left behind by runs that were killed.
    static void removeStale()
    {
        QString list;
        if (!runIp({"netns", "list"}, &list))
            return;
        for (const QString &line : list.split(u'\n', Qt::SkipEmptyParts)) {
            const QString ns = line.section(u' ', 0, 0);
            if (!ns.startsWith(QLatin1String("sntws")))
                continue;
            const QString digits = ns.mid(ns.startsWith(QLatin1String("sntwsr")) ? 6 : 5);
            const pid_t pid = pid_t(digits.toLongLong());
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
                runIp({"netns", "del", ns});
        }
    }

private:
    int m_home = -1;
    bool m_made = false;
};

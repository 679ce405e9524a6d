// One peer holding many idle connections to a port from its own thread: it
// opens them all, sends nothing, and re-opens each one as soon as the server
// closes it, as a client that wants to keep the endpoint busy would. Used by
// the metrics tests and the metrics benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class IdleFlood
{
public:
    // `from` is the peer's own address (a loopback address other than the
    // scraper's, so the two are told apart).
    IdleFlood(unsigned short port, int connections, const char *from = "127.0.0.2")
        : m_port(port), m_wanted(connections), m_from(from)
    {
    }
    ~IdleFlood() { stop(); }
    IdleFlood(const IdleFlood &) = delete;
    IdleFlood &operator=(const IdleFlood &) = delete;

    // Raises this process's limit of open files as far as it may go (the
    // flood and the server share it) and starts the thread. False with the
    // reason when the limit cannot hold the connections.
    bool start(std::string *why)
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < rlim_t(m_wanted) + 1024) {
            *why = "the limit of open files (" + std::to_string(limit.rlim_cur) + ") cannot hold " +
                   std::to_string(m_wanted) + " connections and the server's";
            return false;
        }
        sockaddr_in probe = address(m_from, 0);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bindable = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&probe), sizeof probe) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!bindable) {
            *why = std::string("cannot bind to ") + m_from + ": " + std::strerror(errno);
            return false;
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Connections opened so far (re-openings included), and held open now.
    long long opened() const { return m_opened.load(); }
    int held() const { return m_held.load(); }

private:
    static sockaddr_in address(const char *ip, unsigned short port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }

    int open()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in from = address(m_from, 0);
        sockaddr_in to = address("127.0.0.1", m_port);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        ++m_opened;
        return fd;
    }

    void run()
    {
        std::vector<pollfd> fds;
        fds.reserve(size_t(m_wanted));
        while (!m_stop) {
            while (int(fds.size()) < m_wanted) {
                const int fd = open();
                if (fd < 0)
                    break; // out of ports or descriptors for now: later
                fds.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
            }
            m_held = int(fds.size());
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            // A connection the server closed (or that failed) is replaced.
            for (size_t i = 0; i < fds.size();) {
                if (fds[i].revents != 0) {
                    ::close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                } else {
                    ++i;
                }
            }
        }
        for (const pollfd &p : fds)
            ::close(p.fd);
        m_held = 0;
    }

    unsigned short m_port;
    int m_wanted;
    const char *m_from;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_opened{0};
    std::atomic<int> m_held{0};
    std::thread m_thread;
};

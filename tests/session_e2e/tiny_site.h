#pragma once

// A tiny stand-in for the site where a test needs answers the reference site
// never gives ("error1" to a check, a fixed login for many windows): each
// kind of request (command, ping, check) gets the text the test set, on a
// port the system picks, and what was asked is kept. It serves from a thread
// of its own over plain sockets, so it answers while the GUI thread is held
// in a synchronous exchange.

#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tulgo::testing {

class TinySite final {
public:
    TinySite()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0
            || pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~TinySite()
    {
        if (m_thread.joinable()) {
            const char byte = 'x';
            (void)!write(m_stop[1], &byte, 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_stop[0], m_stop[1]})
            if (fd >= 0)
                close(fd);
    }
    TinySite(const TinySite&) = delete;
    TinySite& operator=(const TinySite&) = delete;

    bool listening() const { return m_port != 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // kind: "command" (login, kick, conn, kill), "ping" or "check".
    void setAnswer(const QString& kind, const QString& answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[kind] = answer.toStdString();
    }
    QStringList kinds() const
    {
        std::lock_guard lock(m_mutex);
        return m_kinds;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_kinds.clear();
    }

private:
    static QString KindOf(const std::string& target)
    {
        if (target.starts_with("/app/?m=ping&"))
            return QStringLiteral("ping");
        if (target.starts_with("/app/?m=check&"))
            return QStringLiteral("check");
        if (target.starts_with("/app/?m=login&"))
            return QStringLiteral("command");
        return QStringLiteral("other");
    }

    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            const int peer = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            answer(peer);
            close(peer);
        }
    }

    void answer(int peer)
    {
        timeval limit{5, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t start = head.find(' ') + 1;
        const std::string target = head.substr(start, head.find(' ', start) - start);
        std::string body;
        {
            std::lock_guard lock(m_mutex);
            const QString kind = KindOf(target);
            m_kinds.append(kind);
            body = m_answers[kind];
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t n = send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<QString, std::string> m_answers;
    QStringList m_kinds;
};

}  // namespace tulgo::testing

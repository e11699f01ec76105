#pragma once

// A small HTTP server for the window tests: answers the site's requests from
// a queue, on a port the OS picks, and keeps what was asked.
#include <httplib.h>

#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tulgo::testing {

class AnswerServer {
public:
    AnswerServer()
    {
        // Every path matches this pattern. The whole handler runs under the lock, so a test
        // reading the log never sees a request that has no answer yet.
        m_server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            std::string target = request.path;
            // Rebuilds the target as the library parsed it. The parameters come out in the
            // container's order, which need not be the order the client sent them.
            if (!request.params.empty()) {
                target += '?';
                bool first = true;
                for (const auto& [name, value] : request.params) {
                    target += (first ? "" : "&") + name + "=" + value;
                    first = false;
                }
            }
            m_requests << QString::fromStdString(target);
            // Once the queue is empty the fallback is sent. After reset() the fallback is empty,
            // so the body is empty too.
            std::string body = m_fallback;
            if (!m_answers.empty()) {
                body = m_answers.front();
                m_answers.pop_front();
            }
            response.set_content(body, "text/plain");
        });
        // The OS picks the port. It is stored before the server thread starts, so baseUrl() is
        // valid as soon as the object exists.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~AnswerServer()
    {
        // Stopping first makes the blocking listen call return, so the join cannot hang.
        m_server.stop();
        m_thread.join();
    }
    // Copying is deleted because the handler and the thread both capture this.
    AnswerServer(const AnswerServer&) = delete;
    AnswerServer& operator=(const AnswerServer&) = delete;

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Answers in order; once used up, every request gets the fallback.
    void queue(const QStringList& answers)
    {
        std::lock_guard lock(m_mutex);
        for (const QString& answer : answers)
            m_answers.push_back(answer.toStdString());
    }
    // Used only after the queued answers are gone.
    void setFallback(const QString& answer)
    {
        std::lock_guard lock(m_mutex);
        m_fallback = answer.toStdString();
    }
    // Clears the queue, the log and the fallback together, so later requests get empty bodies
    // until new answers are given.
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_answers.clear();
        m_requests.clear();
        m_fallback.clear();
    }
    // Returns a copy taken under the lock, so callers can read it while requests keep arriving.
    QStringList requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Requests whose path and query hold `part` (for example "m=login").
    int count(const QString& part) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        // A substring test. A request that holds the part twice still counts once.
        for (const QString& r : m_requests)
            n += r.contains(part) ? 1 : 0;
        return n;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_answers;
    std::string m_fallback;
    QStringList m_requests;
};

}  // namespace tulgo::testing

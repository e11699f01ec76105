// Byte-exact answers of SendServiceRequest against a raw TCP server that
// sends canned response bytes.

#include "service/http_exchange.h"
#include "tests/support/test_support.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace tulgo;

namespace {

// How the canned server ends the exchange after sending its bytes.
enum class Ending {
    Close,           // closes at once
    WaitForClient,   // keeps the connection open until the client closes it
};

// Accepts one connection on 127.0.0.1 (port chosen by the system), reads the
// request head, sends `response` and ends as told.
class CannedServer final {
public:
    CannedServer(QByteArray response, Ending ending)
        : m_response(std::move(response))
        , m_ending(ending)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(m_listen, 4) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CannedServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            close(m_listen);
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    quint16 port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The request line the client sent (valid once the request returned).
    QByteArray requestLine() const { return m_request.left(m_request.indexOf("\r\n")); }
    // Waits for the server's side of the exchange to end (the client has
    // closed by then, or the server gives up), then tells who closed first.
    bool clientClosedFirst()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_clientClosedFirst;
    }

private:
    bool WaitReadable(int fd, int milliseconds)
    {
        pollfd p{fd, POLLIN, 0};
        for (int waited = 0; waited < milliseconds && !m_stop; waited += 50) {
            if (poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void Serve()
    {
        if (!WaitReadable(m_listen, 20000))
            return;
        const int peer = accept(m_listen, nullptr, nullptr);
        if (peer < 0)
            return;
        char buffer[4096];
        while (!m_request.contains("\r\n\r\n") && WaitReadable(peer, 20000)) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_request.append(buffer, n);
        }
        send(peer, m_response.constData(), static_cast<size_t>(m_response.size()), MSG_NOSIGNAL);
        if (m_ending == Ending::WaitForClient) {
            // The client must end the exchange itself after reading its fill.
            while (WaitReadable(peer, 20000)) {
                if (recv(peer, buffer, sizeof buffer, 0) <= 0) {
                    m_clientClosedFirst = true;
                    break;
                }
            }
        }
        close(peer);
    }

    QByteArray m_response;
    Ending m_ending;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    QByteArray m_request;
    bool m_clientClosedFirst = false;
};

QByteArray Response(const QByteArray& body, bool announce, const QByteArray& status = "200 OK")
{
    QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (announce)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

}  // namespace

class TestHttpExchange : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("expected");

        const int close = int(Ending::Close);
        const QByteArray b190(190, 'a');
        const QByteArray b191(191, 'b');
        QTest::newRow("190 announced") << Response(b190, true) << close << QString::fromLatin1(b190);
        QTest::newRow("190 not announced") << Response(b190, false) << close << QString::fromLatin1(b190);
        QTest::newRow("191 announced") << Response(b191, true) << close << QStringLiteral("error1");
        QTest::newRow("191 not announced") << Response(b191, false) << close << QStringLiteral("error2");
        QTest::newRow("300 announced") << Response(QByteArray(300, 'c'), true) << close << QStringLiteral("error1");
        QTest::newRow("empty announced") << Response({}, true) << close << QStringLiteral("error3");
        QTest::newRow("empty not announced") << Response({}, false) << close << QStringLiteral("error3");
        QTest::newRow("zero byte first")
            << Response(QByteArray("\0abc", 4), true) << close << QString();
        QTest::newRow("zero byte in the middle")
            << Response(QByteArray("ab\0cd", 5), false) << close << QStringLiteral("ab");
        QTest::newRow("byte 0xEA")
            << Response("Y,\xEA,1", true) << close << (QStringLiteral("Y,") + QChar(0xFFEA) + QStringLiteral(",1"));
        QTest::newRow("bytes 0x80 and 0xFF")
            << Response("\x80\xFF", true) << close << (QString(QChar(0xFF80)) + QChar(0xFFFF));
        QTest::newRow("404 short body")
            << Response("Not Found", true, "404 Not Found") << close << QStringLiteral("Not Found");
        QTest::newRow("500 short body")
            << Response("oops", false, "500 Internal Server Error") << close << QStringLiteral("oops");
        QTest::newRow("line end kept") << Response("0\r\n", true) << close << QStringLiteral("0\r\n");
        // 1000 bytes, never announced, connection held open: only one buffer
        // of 255 bytes may be read, so the call has to end without waiting
        // for the rest or for the server to close.
        QTest::newRow("more than 255, held open")
            << Response(QByteArray(1000, 'd'), false) << int(Ending::WaitForClient) << QStringLiteral("error2");
        // The read fails when the server closes before the announced length:
        // treated like an unreachable site.
        QTest::newRow("closed mid-body")
            << Response(QByteArray(100, 'e'), true).chopped(50) << close << QStringLiteral("D");
        QTest::newRow("closed inside the head")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Len") << close << QStringLiteral("D");
        QTest::newRow("not HTTP") << QByteArray("hello\r\n") << close << QStringLiteral("D");
    }
    void answers()
    {
        QFETCH(QByteArray, response);
        QFETCH(int, ending);
        QFETCH(QString, expected);

        CannedServer server(response, Ending(ending));
        QVERIFY(server.port() != 0);
        QString answer = QStringLiteral("D");
        SendServiceRequest(server.baseUrl() + QStringLiteral("/app/?m=version"), answer);
        QCOMPARE(answer, expected);
        QCOMPARE(server.requestLine(), QByteArray("GET /app/?m=version HTTP/1.1"));
        if (Ending(ending) == Ending::WaitForClient)
            QVERIFY(server.clientClosedFirst());
    }

    void unreachableSiteKeepsTheAnswer()
    {
        // A port that was just free: nothing listens there.
        quint16 port = 0;
        {
            CannedServer probe({}, Ending::Close);
            port = probe.port();
        }
        QString answer = QStringLiteral("D");
        SendServiceRequest(QStringLiteral("http://127.0.0.1:%1/app/?m=ping&uid=a").arg(port), answer);
        QCOMPARE(answer, QStringLiteral("D"));

        answer = QStringLiteral("Y,1,2");
        SendServiceRequest(QStringLiteral("not a url"), answer);
        QCOMPARE(answer, QStringLiteral("Y,1,2"));
    }

    void addressGoesOutAsGiven_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("ampersand, equals, plus, question")
            << QStringLiteral("m=ping&uid=a&b=c+d?e") << QByteArray("m=ping&uid=a&b=c+d?e");
        // A request line cannot hold a space; the site reads %20 back as one.
        QTest::newRow("space") << QStringLiteral("m=ping&uid=a b") << QByteArray("m=ping&uid=a%20b");
        // A percent sign is sent as %25, so a text that itself holds "%20"
        // is not read back as a space.
        QTest::newRow("percent") << QStringLiteral("m=ping&uid=a%20b%") << QByteArray("m=ping&uid=a%2520b%25");
        QTest::newRow("printable punctuation")
            << QStringLiteral("r=<>\"{}|\\^`[]!$'()*,;:@~")
            << QByteArray("r=<>\"{}|\\^`[]!$'()*,;:@~");
    }
    void addressGoesOutAsGiven()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, wire);
        CannedServer server(Response("ok", true), Ending::Close);
        QString answer;
        SendServiceRequest(server.baseUrl() + QStringLiteral("/app/?") + query, answer);
        QCOMPARE(answer, QStringLiteral("ok"));
        QCOMPARE(server.requestLine(), "GET /app/?" + wire + " HTTP/1.1");
    }
};

QTEST_GUILESS_MAIN(TestHttpExchange)
#include "test_http_exchange.moc"

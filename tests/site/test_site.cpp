// The service requests end to end: the client's own request catalogue and
// HTTP exchange against the real reference site.

#include "service/http_exchange.h"
#include "service/service_api.h"
#include "tests/site/site_process.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <memory>

using namespace tulgo;
using namespace tulgo::testing;

namespace {

// Address given to the site as --vpn-server. The conn and kill answers must carry it back as their
// dial address field.
const QString kVpn = QStringLiteral("vpn.test.example");
// Seconds in a day, used to turn an account's days into the remaining seconds the site reports.
constexpr qint64 kDay = 86400;

// The request call's own result is not checked; tests judge only the answer text it fills in.
QString Send(const QString& url)
{
    QString answer;
    SendServiceRequest(url, answer);
    return answer;
}

// Same as Send, but for the login, conn, kick and kill command requests built from an ID and
// password.
QString Command(ServiceCommand command, const QString& id, const QString& password)
{
    QString answer;
    SendCommandRequest(command, id, password, answer);
    return answer;
}

// The 95 characters from space (32) to '~' (126), in order.
QString EveryPrintable()
{
    QString text;
    for (char16_t u = 32; u <= 126; ++u)
        text.append(QChar(u));
    return text;
}

qsizetype FieldCount(const QString& answer)
{
    return answer.count(QLatin1Char(',')) + 1;
}

// Remaining seconds of an account made with `days` a moment ago.
bool RemainingFits(const QString& text, int days)
{
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    // Accepts the 600 seconds before the full span, allowing for time since the account was made.
    // For 30 days the span is 2592000, so 2591401 to 2592000 pass. Text that is not a number
    // fails.
    return ok && seconds <= days * kDay && seconds > days * kDay - 600;
}

}  // namespace

// QTest runs these slots in declaration order against one shared site started in initTestCase, so
// connection state left by one slot carries into the next. The slots that open connections each
// use an ID of their own.
class TestSite : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The site binary must already be built; every later test needs it.
        QVERIFY(QFile::exists(SiteProcess::Program()));
        // Every printable character: the scrambled text then holds '?', '&',
        // '=', '+', '%' and the escape, which the site must all take as they are.
        QVERIFY(m_site.addAccount(QStringLiteral("what? S"), EveryPrintable(), 9, QStringLiteral("10.0.0.10")));
        // Account rows for the loop below. A days value of 0 makes an expired account.
        struct A {
            const char16_t* id;
            const char16_t* password;
            int days;
            const char16_t* ip;
        };
        // Some IDs serve one slot each: bob with 0 days for expiredAccount, carol for
        // checkAfterTakeover, erin for wrongPassword, and frank for accountCommand, which changes
        // its password and removes it.
        for (const A& a : {A{u"alice", u"pw-alice", 30, u"10.0.0.1"}, A{u"bob", u"pw-bob", 0, u"10.0.0.2"},
                           A{u"x&y z", u"VeR 100%_#pw", 5, u"10.0.0.3"}, A{u"kim", u"비밀번호1", 7, u"10.0.0.4"},
                           A{u"carol", u"pw-carol", 30, u"10.0.0.5"}, A{u"dave", u"pw-dave", 30, u"10.0.0.6"},
                           A{u"erin", u"pw-erin", 30, u"10.0.0.7"}, A{u"frank", u"pw-frank", 30, u"10.0.0.8"}}) {
            QVERIFY2(m_site.addAccount(QString::fromUtf16(a.id), QString::fromUtf16(a.password), a.days,
                                       QString::fromUtf16(a.ip)),
                     qPrintable(QString::fromUtf16(a.id)));
        }

        // The downloads folder sits beside site.db in the site's temporary folder, so "../site.db"
        // from it names the real database, which the downloads rows must not reach.
        QDir downloads(m_site.folder());
        QVERIFY(downloads.mkpath(QStringLiteral("downloads/sub")));
        QVERIFY(downloads.cd(QStringLiteral("downloads")));
        // The explicit length keeps the embedded zero bytes. The piece is repeated 1000 times, and
        // downloads() compares the served installer with it byte for byte.
        m_installer = QByteArray("MZ\0\1\2installer", 16).repeated(1000);
        for (const auto& [name, bytes] : {std::pair{QStringLiteral("setup"), m_installer},
                                          std::pair{QStringLiteral("setup.sig"), QByteArray(64, '\x5a')}}) {
            QFile f(downloads.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // A link to the database inside the download folder; the "symbolic link" row expects it
        // not to be served.
        QVERIFY(QFile::link(m_site.databasePath(), downloads.filePath(QStringLiteral("link"))));

        // The version and update path given here are what version() expects back. The port is
        // added by start itself.
        QVERIFY(m_site.start({QStringLiteral("--version"), QStringLiteral("1.5"), QStringLiteral("--update-path"),
                              QStringLiteral("/download/setup"), QStringLiteral("--vpn-server"), kVpn,
                              QStringLiteral("--download-dir"), downloads.path()}));
        // Points the client's request URLs at this site. It is held through a pointer because the
        // port is known only after start, and it is released in cleanupTestCase before the site
        // stops.
        m_constants = std::make_unique<ScopedConstants>(ConstantsWithService(m_site.baseUrl()));
    }

    void cleanupTestCase()
    {
        m_constants.reset();
        QVERIFY(m_site.running());  // nothing on the way brought it down
        m_site.stop();
    }

    void version()
    {
        const QString answer = Send(VersionRequestUrl());
        // The answer is the version and the update path given to start, joined by a comma.
        QCOMPARE(answer, QStringLiteral("1.5,/download/setup"));
        QCOMPARE(AnswerField(answer, LatestVersion), QStringLiteral("1.5"));
        QCOMPARE(AnswerField(answer, UpdateDownloadPathField), QStringLiteral("/download/setup"));
    }

    void login_data()
    {
        // Status "Y" rows list the days and address the account was made with. "N" rows expect the
        // bare answer "N", so their days and address go unused.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("ip");
        QTest::newRow("accepted") << "alice" << "pw-alice" << "Y" << 30 << "10.0.0.1";
        QTest::newRow("expired") << "bob" << "pw-bob" << "Y" << 0 << "10.0.0.2";
        // The ID holds '&' and a space; the password scrambles to a text with
        // "%20" in it and holds '%', the escape key '_' and '#'.
        QTest::newRow("awkward characters") << "x&y z" << "VeR 100%_#pw" << "Y" << 5 << "10.0.0.3";
        QTest::newRow("every printable character") << "what? S" << EveryPrintable() << "Y" << 9 << "10.0.0.10";
        QTest::newRow("korean password") << "kim" << "비밀번호1" << "Y" << 7 << "10.0.0.4";
        // Matching is exact: a changed letter case, a trailing space in the password and an added
        // '#' each turn an accepted login into "N".
        QTest::newRow("wrong password") << "alice" << "pw-alicE" << "N" << 0 << "";
        QTest::newRow("password with a trailing space") << "alice" << "pw-alice " << "N" << 0 << "";
        QTest::newRow("no such ID") << "nobody" << "pw-alice" << "N" << 0 << "";
        QTest::newRow("ID in other case") << "Alice" << "pw-alice" << "N" << 0 << "";
        QTest::newRow("ID with '#'") << "al#ice" << "pw-alice" << "N" << 0 << "";
    }
    void login()
    {
        QFETCH(QString, id);
        QFETCH(QString, password);
        QFETCH(QString, status);
        QFETCH(int, days);
        QFETCH(QString, ip);
        const QString answer = Command(ServiceCommand::Login, id, password);
        if (status == QLatin1String("N")) {
            QCOMPARE(answer, QStringLiteral("N"));
            return;
        }
        // An accepted login answers three fields: status, remaining seconds and the account's
        // address.
        QCOMPARE(FieldCount(answer), 3);
        QCOMPARE(AnswerField(answer, AnswerStatus), status);
        // Zero days must give exactly "0", not just a value within RemainingFits' window.
        if (days == 0)
            QCOMPARE(AnswerField(answer, RemainingSeconds), QStringLiteral("0"));
        else
            QVERIFY2(RemainingFits(AnswerField(answer, RemainingSeconds), days), qPrintable(answer));
        QCOMPARE(AnswerField(answer, IpInfo), ip);
    }

    // login, conn, "D", kick, kill: the connection state one account goes through.
    void connectionLifecycle()
    {
        const QString id = QStringLiteral("alice");
        const QString pw = QStringLiteral("pw-alice");
        // A login alone grants no connection: the conn that follows is still accepted.
        QCOMPARE(AnswerField(Command(ServiceCommand::Login, id, pw), AnswerStatus), QStringLiteral("Y"));

        // conn answers five fields, one of them the dial address.
        QString conn = Command(ServiceCommand::Conn, id, pw);
        QCOMPARE(FieldCount(conn), 5);
        QCOMPARE(AnswerField(conn, AnswerStatus), QStringLiteral("Y"));
        QVERIFY(RemainingFits(AnswerField(conn, RemainingSeconds), 30));
        QCOMPARE(AnswerField(conn, IpInfo), QStringLiteral("10.0.0.1"));
        QCOMPARE(AnswerField(conn, DialAddressField), kVpn);

        // Live now: a second login or conn of the same ID is told "D".
        QCOMPARE(Command(ServiceCommand::Login, id, pw), QStringLiteral("D"));
        QCOMPARE(Command(ServiceCommand::Conn, id, pw), QStringLiteral("D"));
        // A ping of a live connection answers the account's remaining seconds.
        QVERIFY(RemainingFits(Send(PingRequestUrl(id)), 30));

        // kick answers four fields, with no dial address, and grants no connection: the login
        // after it is accepted again.
        const QString kick = Command(ServiceCommand::Kick, id, pw);
        QCOMPARE(FieldCount(kick), 4);
        QCOMPARE(AnswerField(kick, AnswerStatus), QStringLiteral("Y"));
        QVERIFY(RemainingFits(AnswerField(kick, RemainingSeconds), 30));
        QCOMPARE(AnswerField(kick, IpInfo), QStringLiteral("10.0.0.1"));
        QCOMPARE(AnswerField(kick, ClearResult), QStringLiteral("0"));
        // A ping of the ended connection does not bring it back.
        QVERIFY(RemainingFits(Send(PingRequestUrl(id)), 30));
        QCOMPARE(AnswerField(Command(ServiceCommand::Login, id, pw), AnswerStatus), QStringLiteral("Y"));

        conn = Command(ServiceCommand::Conn, id, pw);
        QCOMPARE(AnswerField(conn, DialAddressField), kVpn);
        // Unlike kick, kill answers with a dial address and leaves its caller holding a new
        // connection.
        const QString kill = Command(ServiceCommand::Kill, id, pw);
        QCOMPARE(FieldCount(kill), 5);
        QCOMPARE(AnswerField(kill, AnswerStatus), QStringLiteral("Y"));
        QVERIFY(RemainingFits(AnswerField(kill, RemainingSeconds), 30));
        QCOMPARE(AnswerField(kill, ClearResult), QStringLiteral("0"));
        QCOMPARE(AnswerField(kill, DialAddressField), kVpn);
        // kill granted a connection of its own.
        QCOMPARE(Command(ServiceCommand::Login, id, pw), QStringLiteral("D"));
        QCOMPARE(Command(ServiceCommand::Conn, id, pw), QStringLiteral("D"));
        // Two takeovers of connections held from one address are told once.
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("1"));
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("0"));
    }

    // check answers "1" once to the client whose connection another client
    // ended, and "0" otherwise.
    void checkAfterTakeover()
    {
        const QString id = QStringLiteral("carol");
        const QString pw = QStringLiteral("pw-carol");
        // With no connection ever held, there is nothing to report.
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("0"));
        QCOMPARE(AnswerField(Command(ServiceCommand::Conn, id, pw), DialAddressField), kVpn);
        // Holding a connection is not a takeover, so check still answers "0".
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("0"));

        QCOMPARE(AnswerField(Command(ServiceCommand::Kill, id, pw), ClearResult), QStringLiteral("0"));
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("1"));  // the old holder learns it
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("0"));  // the new holder redials

        // kick ends the connection that kill granted, which check likewise reports once.
        QCOMPARE(AnswerField(Command(ServiceCommand::Kick, id, pw), ClearResult), QStringLiteral("0"));
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("1"));
        // Nothing live: a kick ends nothing and takes nothing over.
        QCOMPARE(AnswerField(Command(ServiceCommand::Kick, id, pw), ClearResult), QStringLiteral("0"));
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("0"));
    }

    void expiredAccount()
    {
        const QString id = QStringLiteral("bob");
        const QString pw = QStringLiteral("pw-bob");
        // An expired account gets status "Y" with 0 remaining, a fourth field of "1" and an empty
        // dial address.
        QCOMPARE(Command(ServiceCommand::Conn, id, pw), QStringLiteral("Y,0,10.0.0.2,1,"));
        // Nothing was granted.
        QCOMPARE(Command(ServiceCommand::Login, id, pw), QStringLiteral("Y,0,10.0.0.2"));
        QCOMPARE(Send(PingRequestUrl(id)), QStringLiteral("0"));
        // kill on an expired account reports "0" in the fourth field, yet still grants no dial
        // address.
        QCOMPARE(Command(ServiceCommand::Kill, id, pw), QStringLiteral("Y,0,10.0.0.2,0,"));
        QCOMPARE(Command(ServiceCommand::Conn, id, pw), QStringLiteral("Y,0,10.0.0.2,1,"));

        // Days added by the operator count at once.
        QVERIFY(m_site.account({QStringLiteral("days"), id, QStringLiteral("2")}));
        QVERIFY(RemainingFits(Send(PingRequestUrl(id)), 2));
        QVERIFY(m_site.account({QStringLiteral("days"), id, QStringLiteral("0")}));
        QCOMPARE(Send(PingRequestUrl(id)), QStringLiteral("0"));
    }

    // A wrong password changes nothing and never reports a cleared connection.
    void wrongPassword()
    {
        const QString id = QStringLiteral("erin");
        const QString pw = QStringLiteral("pw-erin");
        const QString wrong = QStringLiteral("pw-erin2");
        // A live connection made with the right password is what the wrong attempts must leave
        // alone.
        QCOMPARE(AnswerField(Command(ServiceCommand::Conn, id, pw), AnswerStatus), QStringLiteral("Y"));
        QCOMPARE(Command(ServiceCommand::Login, id, wrong), QStringLiteral("N"));
        QCOMPARE(Command(ServiceCommand::Conn, id, wrong), QStringLiteral("N"));
        for (ServiceCommand c : {ServiceCommand::Kick, ServiceCommand::Kill}) {
            // kick and kill with a wrong password answer status "N", ClearResult "1" and no dial
            // address.
            const QString answer = Command(c, id, wrong);
            QCOMPARE(AnswerField(answer, AnswerStatus), QStringLiteral("N"));
            QCOMPARE(AnswerField(answer, ClearResult), QStringLiteral("1"));
            QCOMPARE(AnswerField(answer, DialAddressField), QString());
        }
        // The right password still gets "D", so the connection survived. check answers "0", so
        // nothing was taken over.
        QCOMPARE(Command(ServiceCommand::Login, id, pw), QStringLiteral("D"));
        QCOMPARE(Send(CheckRequestUrl(id)), QStringLiteral("0"));
    }

    void pingAndCheck_data()
    {
        // A known ID answers its remaining seconds to ping and "0" to check. An unknown one
        // answers "0" to ping and "N" to check.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("check");
        QTest::newRow("ampersand and space") << "x&y z" << 5 << "0";
        QTest::newRow("question mark") << "what? S" << 9 << "0";
        QTest::newRow("no such ID") << "nobody" << 0 << "N";
        // The ID must arrive whole: "x&y" alone, and the literal text "%20" in place of the space,
        // each name no account.
        QTest::newRow("prefix of an ID") << "x&y" << 0 << "N";
        QTest::newRow("literal %20") << "x&y%20z" << 0 << "N";
    }
    void pingAndCheck()
    {
        QFETCH(QString, id);
        QFETCH(int, days);
        QFETCH(QString, check);
        const QString ping = Send(PingRequestUrl(id));
        if (days == 0)
            QCOMPARE(ping, QStringLiteral("0"));
        else
            QVERIFY2(RemainingFits(ping, days), qPrintable(ping));
        QCOMPARE(Send(CheckRequestUrl(id)), check);
    }

    // A connection stays live while conn, kill, ping or check keep coming.
    void livenessLapses()
    {
        // A separate site with a 2-second liveness span, so lapses happen quickly and the shared
        // site's connections are untouched.
        SiteProcess quick;
        QVERIFY(quick.addAccount(QStringLiteral("dave"), QStringLiteral("pw-dave"), 30, QStringLiteral("10.0.0.6")));
        QVERIFY(quick.start({QStringLiteral("--live-seconds"), QStringLiteral("2")}));
        // Points the client at this site for the rest of the function.
        ScopedConstants constants(ConstantsWithService(quick.baseUrl()));
        const QString id = QStringLiteral("dave");
        const QString pw = QStringLiteral("pw-dave");

        QCOMPARE(AnswerField(Command(ServiceCommand::Conn, id, pw), AnswerStatus), QStringLiteral("Y"));
        // Three pings 1.2 seconds apart span 3.6 seconds, longer than the span. Only the pings
        // keep the connection live, so login still gets "D".
        for (int i = 0; i < 3; ++i) {
            QThread::msleep(1200);
            QVERIFY(RemainingFits(Send(PingRequestUrl(id)), 30));
        }
        QCOMPARE(Command(ServiceCommand::Login, id, pw), QStringLiteral("D"));
        // 2.3 seconds without a request exceeds the 2-second span, so the connection lapses and
        // both login and conn are accepted.
        QThread::msleep(2300);
        QCOMPARE(AnswerField(Command(ServiceCommand::Login, id, pw), AnswerStatus), QStringLiteral("Y"));
        QCOMPARE(AnswerField(Command(ServiceCommand::Conn, id, pw), AnswerStatus), QStringLiteral("Y"));
    }

    void badRequests_data()
    {
        QTest::addColumn<QString>("target");
        // Scrambles as the client does, to build command texts that are well formed but wrong in
        // content.
        auto scrambled = [](const QString& plain) { return ScrambleCommandForTest(plain); };
        QTest::newRow("no mode") << "/app/";
        QTest::newRow("unknown mode") << "/app/?m=admin";
        QTest::newRow("empty command") << "/app/?m=login&r=";
        QTest::newRow("no command text") << "/app/?m=login";
        // The command text sent without scrambling; the site must reject it.
        QTest::newRow("unscrambled template") << "/app/?m=login&r=apib{}login/&?uidvlmpalice/&?pwdq";
        QTest::newRow("many question marks") << "/app/?m=login&r=???";
        QTest::newRow("unknown command word")
            << "/app/?m=login&r=" + scrambled(QStringLiteral("apib{}admin/&?uidvlmpalice/&?pwdq#^pw-alice"));
        QTest::newRow("no password marker")
            << "/app/?m=login&r=" + scrambled(QStringLiteral("apib{}login/&?uidvlmpalice"));
        QTest::newRow("percent signs") << "/app/?m=login&r=%%%zz%2";
        QTest::newRow("empty uid") << "/app/?m=ping&uid=";
        QTest::newRow("other path") << "/cgi-bin/app?m=version";
        QTest::newRow("korean") << QStringLiteral("/app/?m=login&r=가나다");
    }
    void badRequests()
    {
        QFETCH(QString, target);
        // Each target is appended to the base URL and sent through SendServiceRequest; every one
        // must answer exactly "error".
        QCOMPARE(Send(m_site.baseUrl() + target), QStringLiteral("error"));
    }

    // Whatever arrives on the socket, the site stays up and keeps answering.
    void hostileBytes_data()
    {
        QTest::addColumn<QByteArray>("request");
        // The explicit length keeps the zero byte. The 39 below does the same for the zero inside
        // the target.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\r\n\r\n", 7);
        QTest::newRow("no version") << QByteArray("GET /app/?m=version\r\n\r\n");
        QTest::newRow("very long target")
            << "GET /app/?m=login&r=" + QByteArray(100000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("target just under the limit")
            << "GET /app/?m=login&r=" + QByteArray(8000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
        QTest::newRow("many headers")
            << "GET /app/?m=version HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(5000) + "\r\n";
        QTest::newRow("huge body announced")
            << QByteArray("POST /app/?m=version HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nabc");
        // No line end at all: the site receives a request that never completes.
        QTest::newRow("cut off") << QByteArray("GET /app/?m=ping&uid=al");
        QTest::newRow("zero in target") << QByteArray("GET /app/?m=ping&uid=al\0ice HTTP/1.1\r\n\r\n", 39);
    }
    void hostileBytes()
    {
        QFETCH(QByteArray, request);
        // The reply is not checked. After up to 500 ms, the site must still be running and answer
        // a normal version request.
        RawExchange(m_site.port(), request, 500);
        QVERIFY(m_site.running());
        QCOMPARE(Send(VersionRequestUrl()), QStringLiteral("1.5,/download/setup"));
    }

    void pages_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::newRow("register") << RegisterPageUrl() << QStringLiteral("회원가입");
        QTest::newRow("password lost") << PasswordLostPageUrl() << QStringLiteral("아이디/비밀번호 찾기");
    }
    void pages()
    {
        QFETCH(QString, url);
        QFETCH(QString, text);
        // Cuts the base URL off the page URL to get the path, so page URLs must start with it.
        const QByteArray path = url.mid(m_site.baseUrl().size()).toUtf8();
        // "Connection: close" lets the site close the socket after the reply, so RawExchange
        // returns without waiting out its 5 seconds.
        const QByteArray reply = RawExchange(m_site.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY2(reply.startsWith("HTTP/1.1 200"), reply.left(80).constData());
        QVERIFY(reply.contains("Content-Type: text/html; charset=utf-8"));
        QVERIFY(QString::fromUtf8(reply).contains(text));
    }

    void downloads_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("served");
        QTest::newRow("installer") << QByteArray("/download/setup") << true;
        QTest::newRow("signature") << QByteArray("/download/setup.sig") << true;
        QTest::newRow("missing") << QByteArray("/download/nothing") << false;
        QTest::newRow("folder") << QByteArray("/download/sub") << false;
        QTest::newRow("symbolic link") << QByteArray("/download/link") << false;
        QTest::newRow("dot dot") << QByteArray("/download/..") << false;
        QTest::newRow("encoded dot dot") << QByteArray("/download/%2e%2e") << false;
        QTest::newRow("encoded slash") << QByteArray("/download/..%2fsite.db") << false;
        QTest::newRow("up and over") << QByteArray("/download/../site.db") << false;
    }
    void downloads()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, served);
        const QByteArray reply = RawExchange(m_site.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // Headers end at the first blank line; split > 0 shows that a reply with a status line
        // arrived.
        const qsizetype split = reply.indexOf("\r\n\r\n");
        QVERIFY(split > 0);
        const QByteArray body = reply.mid(split + 4);
        if (!served) {
            QVERIFY2(reply.startsWith("HTTP/1.1 404"), reply.left(40).constData());
            // SQLite database files begin with "SQLite format", so this shows no database bytes
            // came back for a refused path.
            QVERIFY(!body.contains("SQLite format"));
            return;
        }
        QVERIFY(reply.startsWith("HTTP/1.1 200"));
        // Served files must match what initTestCase wrote: 64 bytes for the signature, the
        // repeated installer otherwise.
        QCOMPARE(body, path.endsWith(".sig") ? QByteArray(64, '\x5a') : m_installer);
    }

    // Two sites on one port would split the connection state between them.
    void portIsNotShared()
    {
        SiteProcess second;
        // Asks for the port the shared site already holds. start must fail, and the shared site
        // must keep answering. The destructor stops second if it did start.
        QVERIFY(!second.start({QStringLiteral("--port"), QString::number(m_site.port())}));
        QCOMPARE(Send(VersionRequestUrl()), QStringLiteral("1.5,/download/setup"));
    }

    void accountCommand()
    {
        const QString id = QStringLiteral("frank");
        // Each of these is refused: an existing ID, an ID with '#', an address octet of 300,
        // negative days, and days for an unknown ID.
        QVERIFY(!m_site.addAccount(id, QStringLiteral("other"), 1, QStringLiteral("10.0.0.9")));  // exists
        QVERIFY(!m_site.addAccount(QStringLiteral("a#b"), QStringLiteral("x"), 1, QStringLiteral("10.0.0.9")));
        QVERIFY(!m_site.addAccount(QStringLiteral("g"), QStringLiteral("x"), 1, QStringLiteral("10.0.0.300")));
        QVERIFY(!m_site.addAccount(QStringLiteral("g"), QStringLiteral("x"), -1, QStringLiteral("10.0.0.9")));
        QVERIFY(!m_site.account({QStringLiteral("days"), QStringLiteral("nobody"), QStringLiteral("3")}));

        // A new password from standard input replaces the old one.
        QVERIFY(m_site.account({QStringLiteral("passwd"), id, QStringLiteral("-")}, "new secret\n"));
        QCOMPARE(Command(ServiceCommand::Login, id, QStringLiteral("pw-frank")), QStringLiteral("N"));
        QVERIFY(m_site.account({QStringLiteral("ip"), id, QStringLiteral("10.9.8.7")}));
        QCOMPARE(AnswerField(Command(ServiceCommand::Login, id, QStringLiteral("new secret")), IpInfo),
                 QStringLiteral("10.9.8.7"));
        // After remove, the ID is unknown: login answers "N" and ping answers "0".
        QVERIFY(m_site.account({QStringLiteral("remove"), id}));
        QCOMPARE(Command(ServiceCommand::Login, id, QStringLiteral("new secret")), QStringLiteral("N"));
        QCOMPARE(Send(PingRequestUrl(id)), QStringLiteral("0"));

        // Passwords are never kept in the clear.
        QFile db(m_site.databasePath());
        QVERIFY(db.open(QIODevice::ReadOnly));
        const QByteArray bytes = db.readAll();
        // The ID is found in the raw file, so plain text is readable there. None of the passwords,
        // including one since replaced, may appear.
        QVERIFY(bytes.contains("alice"));
        for (const char* secret : {"pw-alice", "pw-carol", "new secret", "VeR 100%_#pw"})
            QVERIFY2(!bytes.contains(secret), secret);
    }

private:
    static QString ScrambleCommandForTest(const QString& plain);

    SiteProcess m_site;
    std::unique_ptr<ScopedConstants> m_constants;
    // Installer bytes written in initTestCase and compared in downloads().
    QByteArray m_installer;
};

#include "service/scrambler.h"

QString TestSite::ScrambleCommandForTest(const QString& plain)
{
    return ScrambleText(plain);
}

// Runs the tests without a GUI application object. The moc include below supplies the Q_OBJECT
// code for this class.
QTEST_GUILESS_MAIN(TestSite)
#include "test_site.moc"

// tulgo-requests-demo ID PASSWORD
//
// Sends the service requests the client sends, through the client's own
// request catalogue and HTTP exchange, to the site this build points at, and
// prints each request's address and the answer. The order walks through a
// visit with a second client: login, conn, the "D" answers, kick, kill, ping
// and the check that reports the takeover.

#include "app/program_constants.h"
#include "service/http_exchange.h"
#include "service/service_api.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

using namespace tulgo;

namespace {

QTextStream& Out()
{
    // One stream for all output, so lines keep their order; Show flushes after each request so
    // progress appears while the next one blocks.
    static QTextStream out(stdout);
    return out;
}

QString Printable(const QString& answer)
{
    QString shown = answer;
    // CR and LF become visible escapes so a multi-line answer prints on one line; an answer 0
    // followed by CR LF prints as "0\r\n" with the backslashes shown.
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

void Show(const QString& what, const QString& url, const QString& answer, const QString& note = {})
{
    Out() << what << "\n  " << url << "\n  -> " << Printable(answer);
    // The note names the fields or the answer expected for that request.
    if (!note.isEmpty())
        Out() << "   (" << note << ")";
    Out() << "\n" << Qt::flush;
}

QString Request(const QString& what, const QString& url, const QString& note = {})
{
    QString answer;
    // The answer is printed as it came; an empty one shows as a bare pair of quotes.
    SendServiceRequest(url, answer);
    Show(what, url, answer, note);
    return answer;
}

QString Command(const QString& what, ServiceCommand command, const QString& id, const QString& password,
                const QString& note = {})
{
    return Request(what, CommandRequestUrl(command, id, password), note);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exactly two arguments after the program name; any other count prints the usage and exits
    // with 2.
    if (args.size() != 3) {
        QTextStream(stderr) << "usage: tulgo-requests-demo ID PASSWORD\n";
        return 2;
    }
    const QString id = args.at(1);
    const QString password = args.at(2);

    Out() << "site: " << Constants().ServiceBaseUrl << "\n\n";
    const QString version = Request(QStringLiteral("version"), VersionRequestUrl(),
                                    QStringLiteral("LatestVersion, UpdateDownloadPath"));
    // An empty version answer is taken as no site, and the run stops with 1 before any account
    // request is sent.
    if (version.isEmpty()) {
        QTextStream(stderr) << "the site did not answer\n";
        return 1;
    }
    Command(QStringLiteral("login"), ServiceCommand::Login, id, password,
            QStringLiteral("AnswerStatus, RemainingSeconds, IpInfo"));
    // Appending a character to the given password makes it differ from the account's.
    Command(QStringLiteral("login with a wrong password"), ServiceCommand::Login, id, password + QStringLiteral("x"),
            QStringLiteral("N: no such member"));
    Command(QStringLiteral("conn"), ServiceCommand::Conn, id, password,
            QStringLiteral("... ClearResult, DialAddress"));
    // Coming after conn, this login finds the account connected.
    Command(QStringLiteral("login from a second client"), ServiceCommand::Login, id, password,
            QStringLiteral("D: the account is connected"));
    Command(QStringLiteral("kick"), ServiceCommand::Kick, id, password,
            QStringLiteral("ClearResult 0: the other connection ended"));
    Command(QStringLiteral("conn"), ServiceCommand::Conn, id, password);
    // A second conn right after the first plays the other client, which finds the connection just
    // granted.
    Command(QStringLiteral("conn from another client"), ServiceCommand::Conn, id, password,
            QStringLiteral("D: the account is connected"));
    Command(QStringLiteral("kill"), ServiceCommand::Kill, id, password,
            QStringLiteral("ClearResult 0, and a new connection granted"));
    Request(QStringLiteral("ping"), PingRequestUrl(id), QStringLiteral("remaining seconds; 0 = expired"));
    // Both checks send the same ID; the notes give what each side would be told, and the site
    // answers whatever it holds for this ID.
    Request(QStringLiteral("check by the client that was taken over"), CheckRequestUrl(id),
            QStringLiteral("1: logged in elsewhere"));
    Request(QStringLiteral("check by the client that holds the connection"), CheckRequestUrl(id),
            QStringLiteral("0: dial again"));
    // The page addresses are only printed, not requested.
    Out() << "\npages: " << RegisterPageUrl() << "\n       " << PasswordLostPageUrl() << "\n" << Qt::flush;
    return 0;
}

/*
 * Builds the site's request and page addresses by appending fixed paths to the configured base
 * URL, and sends command requests through SendServiceRequest. A command request formats the
 * command word, ID and password into one text, scrambles it, and appends it as the r parameter.
 */
#include "service/service_api.h"

#include "app/program_constants.h"
#include "service/http_exchange.h"
#include "service/scrambler.h"

namespace tulgo {
namespace {

QString CommandWord(ServiceCommand command)
{
    switch (command) {
    case ServiceCommand::Login: return QStringLiteral("login");
    case ServiceCommand::Kick: return QStringLiteral("kick");
    case ServiceCommand::Conn: return QStringLiteral("conn");
    case ServiceCommand::Kill: return QStringLiteral("kill");
    }
    // Reached only for a value outside the four enumerators; the command word is then empty.
    return {};
}

}  // namespace

QString FormatCommandText(ServiceCommand command, const QString& userId, const QString& password)
{
    // Template "apib{}<word>/&?uidvlmp%s/&?pwdq#^%s", filled positionally so a
    // "%s" inside the ID is never taken for the second placeholder.
    return QStringLiteral("apib{}") + CommandWord(command) + QStringLiteral("/&?uidvlmp") + userId
        + QStringLiteral("/&?pwdq#^") + password;
}

QString CommandRequestUrl(ServiceCommand command, const QString& userId, const QString& password)
{
    // The scrambled text is appended without percent-encoding; the transport later turns only
    // spaces and percent signs into escapes.
    return Constants().ServiceBaseUrl + QStringLiteral("/app/?m=login&r=")
        + ScrambleText(FormatCommandText(command, userId, password));
}

QString VersionRequestUrl()
{
    return Constants().ServiceBaseUrl + QStringLiteral("/app/?m=version");
}

QString PingRequestUrl(const QString& userId)
{
    return Constants().ServiceBaseUrl + QStringLiteral("/app/?m=ping&uid=") + userId;
}

QString CheckRequestUrl(const QString& userId)
{
    return Constants().ServiceBaseUrl + QStringLiteral("/app/?m=check&uid=") + userId;
}

QString RegisterPageUrl()
{
    return Constants().ServiceBaseUrl + QStringLiteral("/bbs/register.php");
}

QString PasswordLostPageUrl()
{
    return Constants().ServiceBaseUrl + QStringLiteral("/bbs/password_lost.php");
}

QString AnswerField(const QString& answer, int index)
{
    if (index < 0)
        return {};
    qsizetype start = 0;
    // Example: for "A,120,x" and index 1, one pass finds the comma at 1 and start becomes 2; the
    // next comma, at 5, gives mid(2, 3) = "120".
    for (int i = 0; i < index; ++i) {
        const qsizetype comma = answer.indexOf(QLatin1Char(','), start);
        if (comma < 0)
            return {};
        start = comma + 1;
    }
    const qsizetype end = answer.indexOf(QLatin1Char(','), start);
    // With no further comma the field runs to the end, so index 2 of "A,120,x" gives "x".
    return answer.mid(start, end < 0 ? -1 : end - start);
}

void SendCommandRequest(ServiceCommand command, const QString& userId, const QString& password,
                        QString& answer)
{
    SendServiceRequest(CommandRequestUrl(command, userId, password), answer);
}

}  // namespace tulgo

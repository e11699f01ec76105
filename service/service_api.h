#pragma once

#include <QString>

namespace tulgo {

// The four command requests share one address form; the site tells them apart
// by the command word inside the scrambled text.
enum class ServiceCommand { Login, Kick, Conn, Kill };

// Answer field numbers of command answers.
inline constexpr int AnswerStatus = 0;
inline constexpr int RemainingSeconds = 1;
inline constexpr int IpInfo = 2;
inline constexpr int ClearResult = 3;
inline constexpr int DialAddressField = 4;
// Answer field numbers of the version answer.
inline constexpr int LatestVersion = 0;
inline constexpr int UpdateDownloadPathField = 1;

// The command template with the ID for its first "%s" and the password for
// its second, both exactly as typed.
QString FormatCommandText(ServiceCommand command, const QString& userId, const QString& password);

// Addresses, built by plain concatenation; nothing is percent-encoded.
QString CommandRequestUrl(ServiceCommand command, const QString& userId, const QString& password);
QString VersionRequestUrl();
QString PingRequestUrl(const QString& userId);
QString CheckRequestUrl(const QString& userId);
QString RegisterPageUrl();
QString PasswordLostPageUrl();

// Field `index` of a comma-separated answer: the text between the index-th and
// the (index+1)-th comma, untrimmed; empty when the answer has fewer fields.
QString AnswerField(const QString& answer, int index);

// Sends a command request, writing into `answer` as SendServiceRequest does
// (left unchanged when the site cannot be reached).
void SendCommandRequest(ServiceCommand command, const QString& userId, const QString& password,
                        QString& answer);

}  // namespace tulgo

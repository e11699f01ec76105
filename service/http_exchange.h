#pragma once

#include <QString>

namespace tulgo {

// Fetches `url` with one blocking HTTP GET and writes the short text answer
// into `answer`:
//   - the body (bytes up to the first zero byte, each widened as a signed
//     8-bit value) when at most 190 bytes were announced and delivered;
//   - "error1" when more than 190 bytes are announced (nothing is read);
//   - "error2" when more than 190 bytes are delivered (at most 255 are read);
//   - "error3" when no byte is delivered;
//   - unchanged when the site cannot be reached or the transfer fails.
// The HTTP status and headers are not examined. Time-outs: 60 s to connect,
// and a transfer that receives nothing for 30 s fails (answer unchanged).
void SendServiceRequest(const QString& url, QString& answer);

// The limits of the exchange.
inline constexpr int kServiceAnswerLimit = 190;
inline constexpr int kServiceReadLimit = 255;
inline constexpr long kServiceConnectTimeoutSeconds = 60;
inline constexpr long kServiceReceiveTimeoutSeconds = 30;

}  // namespace tulgo

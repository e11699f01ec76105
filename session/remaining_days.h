#pragma once

#include <QString>

namespace tulgo {

// Seconds text to the remaining-period row: the leading decimal number
// (leading blanks and a sign allowed; 0 when there is none) read as a signed
// 32-bit value, divided by 86400 toward zero, formatted "%d일".
QString FormatRemainingDays(const QString& secondsText);

}  // namespace tulgo

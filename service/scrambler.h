#pragma once

#include <QString>

namespace tulgo {

// Keyless, stateless substitution of the printable code units 32..126; every
// other code unit passes through unchanged.
QString ScrambleText(QString text);
QString UnscrambleText(QString text);

// The reading rule: replaces every ScrambleEscape (left to right, not
// overlapping) by ScrambleEscapedChar. Apply it before UnscrambleText when
// turning scrambled text back into plain text.
QString ApplyScrambleReadingRule(QString text);

// Reading rule followed by UnscrambleText.
QString ReadScrambledText(const QString& scrambled);

}  // namespace tulgo

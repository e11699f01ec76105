/*
 * Turns text into and out of the substitution defined by the shared tables. Scrambling maps each
 * printable code unit through ScrambleSingles and expands the escape key to three units. Reading
 * first collapses each escape back to ScrambleEscapedChar, then maps every printable unit through
 * UnscrambleTable.
 */
#include "service/scrambler.h"

#include "service/scramble_tables.h"

namespace tulgo {

using namespace scramble;

QString ScrambleText(QString text)
{
    QString result;
    const qsizetype length = text.size();
    // The extra 2 covers one escape, which adds two units beyond the input length; more escapes
    // just let the string grow.
    result.reserve(length + 2);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t u = text.at(i).unicode();
        // Code units outside 32..126, such as Korean text or surrogate halves, pass through
        // unchanged in both directions.
        if (u < kFirst || u > kLast) {
            result.append(QChar(u));
        } else if (u == ScrambleEscapeKey) {
            result.append(QString::fromUtf16(ScrambleEscape));
        } else {
            result.append(QChar(ScrambleSingles[u - kFirst]));
        }
    }
    return result;
}

QString UnscrambleText(QString text)
{
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u >= kFirst && u <= kLast)
            text[i] = QChar(UnscrambleTable[u - kFirst]);
    }
    return text;
}

QString ApplyScrambleReadingRule(QString text)
{
    // QString::replace scans left to right and does not rescan what it inserted.
    return text.replace(QString::fromUtf16(ScrambleEscape), QString(QChar(ScrambleEscapedChar)));
}

QString ReadScrambledText(const QString& scrambled)
{
    return UnscrambleText(ApplyScrambleReadingRule(scrambled));
}

}  // namespace tulgo

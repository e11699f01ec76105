/*
 * Tests the substitution tables behind ScrambleText and UnscrambleText. Both work one character at
 * a time over the range kFirst to kLast. The underscore key alone expands into a three-character
 * escape, which ApplyScrambleReadingRule and ReadScrambledText turn back into the key. The tests
 * cover the tables' shape, round trips, pass-through outside the range, and a plain text that
 * happens to spell the escape.
 */
#include "service/scramble_tables.h"
#include "service/scrambler.h"

#include <QSet>
#include <QTest>

using namespace tulgo;

class TestScrambler : public QObject {
    Q_OBJECT

private slots:
    void tablesHaveTheRequiredShape()
    {
        using namespace scramble;
        QSet<QChar> singles;
        // The range holds 95 characters. Apart from the escape key, each one maps to one character
        // inside the range.
        for (char16_t u = kFirst; u <= kLast; ++u) {
            const QString out = ScrambleText(QString(QChar(u)));
            if (u == ScrambleEscapeKey) {
                QCOMPARE(out, QString::fromUtf16(ScrambleEscape));
                continue;
            }
            QCOMPARE(out.size(), 1);
            QVERIFY(out.at(0).unicode() >= kFirst && out.at(0).unicode() <= kLast);
            singles.insert(out.at(0));
        }
        // The 94 characters other than the key map to 94 different outputs. The one character
        // never produced is ScrambleEscapedChar.
        QCOMPARE(singles.size(), 94);
        QVERIFY(!singles.contains(QChar(ScrambleEscapedChar)));
        const QString escape = QString::fromUtf16(ScrambleEscape);
        QCOMPARE(escape.size(), 3);
        // The escape avoids ScrambleEscapedChar too, so that character never appears in any
        // scrambled text.
        for (QChar c : escape)
            QVERIFY(c.unicode() >= kFirst && c.unicode() <= kLast && c != QChar(ScrambleEscapedChar));
        // The unscramble table is a permutation of the printable range.
        QSet<QChar> back;
        for (char16_t u = kFirst; u <= kLast; ++u)
            back.insert(UnscrambleText(QString(QChar(u))).at(0));
        // All 95 inputs unscramble to different characters, so no two scrambled characters read
        // back the same.
        QCOMPARE(back.size(), 95);
        // A scrambled text never holds a character that a URL would cut off.
        QVERIFY(!singles.contains(QLatin1Char('#')));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QString allPrintable;
        for (char16_t u = 32; u <= 126; ++u)
            allPrintable.append(QChar(u));
        QTest::newRow("empty") << QString();
        QTest::newRow("every printable") << allPrintable;
        // A login-style text with an underscore and a '#' inside, checked against the size rule
        // and the round trip.
        QTest::newRow("login template") << QStringLiteral("apib{}login/&?uidvlmpuser_1/&?pwdq#^p@ss w0rd");
        QTest::newRow("mixed korean") << QStringLiteral("홍길동_abc\t\r\n") + QChar(127) + QChar(31);
        QTest::newRow("escape key only") << QStringLiteral("___");
    }
    void roundTrip()
    {
        QFETCH(QString, plain);
        const QString scrambled = ScrambleText(plain);
        // Each underscore becomes the three-character escape, adding two characters. For example,
        // "___" scrambles to 9 characters.
        QCOMPARE(scrambled.size(), plain.size() + 2 * plain.count(QLatin1Char('_')));
        QCOMPARE(ReadScrambledText(scrambled), plain);
        QCOMPARE(ScrambleText(plain), scrambled);  // no key, no state
    }

    void outsideTheRangePassesThrough()
    {
        // Two Hangul characters, the two characters just outside the printable range, and an emoji
        // given as its surrogate pair.
        const QString text = QStringLiteral("한글") + QChar(31) + QChar(127) + QChar(0xD83D) + QChar(0xDE00);
        QCOMPARE(ScrambleText(text), text);
        QCOMPARE(UnscrambleText(text), text);
        // The range ends, space and tilde, are scrambled.
        QVERIFY(ScrambleText(QStringLiteral(" ")) != QStringLiteral(" "));
        QVERIFY(ScrambleText(QStringLiteral("~")) != QStringLiteral("~"));
    }

    void escapeNeedsTheReadingRule()
    {
        const QString scrambled = ScrambleText(QStringLiteral("_"));
        // Unscrambling each character alone reads the escape back as three characters, not as the
        // underscore.
        QCOMPARE(UnscrambleText(scrambled).size(), 3);
        QVERIFY(UnscrambleText(scrambled) != QStringLiteral("_"));
        QCOMPARE(UnscrambleText(ApplyScrambleReadingRule(scrambled)), QStringLiteral("_"));
    }

    void accidentalEscapeIsReadAsTheKey()
    {
        // Plain characters whose single entries spell the escape come back as
        // the escape's key: the round trip of such a text is not the text.
        const QString escape = QString::fromUtf16(scramble::ScrambleEscape);
        // Each character of this plain text scrambles singly to one character of the escape.
        const QString plain = UnscrambleText(escape);
        QCOMPARE(ScrambleText(plain), escape);
        QCOMPARE(ReadScrambledText(ScrambleText(plain)), QStringLiteral("_"));
    }
};

QTEST_GUILESS_MAIN(TestScrambler)
#include "test_scrambler.moc"

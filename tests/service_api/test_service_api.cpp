// The request catalogue: the field reader and the addresses as they are built.

#include "service/scrambler.h"
#include "service/service_api.h"
#include "tests/support/test_support.h"

#include <QTest>

using namespace tulgo;
using namespace tulgo::testing;

class TestServiceApi : public QObject {
    Q_OBJECT

private slots:
    // AnswerField takes the 0-based, comma-separated field as it stands, spaces and line ends
    // kept. Indexes past the last field or below zero give an empty string.
    void answerField_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("field");
        QTest::newRow("first of several") << "Y,86400,1.2.3.4" << 0 << "Y";
        QTest::newRow("middle") << "Y,86400,1.2.3.4" << 1 << "86400";
        QTest::newRow("last runs to the end") << "Y,86400,1.2.3.4" << 2 << "1.2.3.4";
        QTest::newRow("beyond the last comma") << "Y,86400,1.2.3.4" << 3 << "";
        QTest::newRow("far beyond") << "Y,86400,1.2.3.4" << 40 << "";
        QTest::newRow("untrimmed") << " Y , 5 \r\n" << 1 << " 5 \r\n";
        QTest::newRow("empty inner field") << "Y,,1.2.3.4" << 1 << "";
        QTest::newRow("trailing comma") << "Y,0,1.2.3.4,0," << 4 << "";
        QTest::newRow("single value") << "D" << 0 << "D";
        QTest::newRow("single value, next field") << "D" << 1 << "";
        QTest::newRow("empty answer") << "" << 0 << "";
        QTest::newRow("error text") << "error2" << 3 << "";
        QTest::newRow("negative index") << "Y,1" << -1 << "";
        QTest::newRow("wide characters kept")
            << (QStringLiteral("Y,") + QChar(0xFFEA) + QStringLiteral(",x")) << 1 << QString(QChar(0xFFEA));
    }
    void answerField()
    {
        QFETCH(QString, answer);
        QFETCH(int, index);
        QFETCH(QString, field);
        QCOMPARE(AnswerField(answer, index), field);
    }

    void addresses()
    {
        // The service base address is swapped for the test's own for the length of this scope.
        ScopedConstants constants(ConstantsWithService(QStringLiteral("http://site.test")));
        QCOMPARE(VersionRequestUrl(), QStringLiteral("http://site.test/app/?m=version"));
        // The user ID is appended as typed: '&', the space and "%20" are neither escaped nor
        // decoded.
        QCOMPARE(PingRequestUrl(QStringLiteral("a&b c%20")), QStringLiteral("http://site.test/app/?m=ping&uid=a&b c%20"));
        QCOMPARE(CheckRequestUrl(QStringLiteral("a&b")), QStringLiteral("http://site.test/app/?m=check&uid=a&b"));
        QCOMPARE(RegisterPageUrl(), QStringLiteral("http://site.test/bbs/register.php"));
        QCOMPARE(PasswordLostPageUrl(), QStringLiteral("http://site.test/bbs/password_lost.php"));

        // An ID holding "%s" stays where it is typed.
        const QString url = CommandRequestUrl(ServiceCommand::Kill, QStringLiteral("id%s"), QStringLiteral("p w"));
        const QString prefix = QStringLiteral("http://site.test/app/?m=login&r=");
        QVERIFY(url.startsWith(prefix));
        // The command name, ID and password are put into the text verbatim; the "%s" in the ID is
        // not treated as a placeholder.
        QCOMPARE(ReadScrambledText(url.mid(prefix.size())), QStringLiteral("apib{}kill/&?uidvlmpid%s/&?pwdq#^p w"));
    }
};

QTEST_GUILESS_MAIN(TestServiceApi)
#include "test_service_api.moc"

// The installer check (Ed25519 signature over the whole file, key from the
// build) and the download's copy loop.

#include "app/installer_download.h"
#include "platform/installer_verify.h"
#include "tests/support/test_support.h"
#include "tests/update/signing_key.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tulgo;
using tulgo::testing::ScopedConstants;
using tulgo::testing::SigningKey;

namespace {

// Reads scripted pieces; an empty piece is an empty read. A piece larger than
// the capacity asked for is delivered over several reads. After the script,
// every read is empty.
class ScriptedSource final : public InstallerByteSource {
public:
    explicit ScriptedSource(QList<QByteArray> script) : m_script(std::move(script)) {}

    // Every call is counted and the largest capacity is kept, so the test can check the loop's
    // read budget and buffer size. Example: with the script {"abcde"} and a capacity of 2, reads
    // return 2, 2 and 1, then 0 forever.
    qint64 Read(char* buffer, qint64 capacity) override
    {
        ++reads;
        largestCapacity = std::max(largestCapacity, capacity);
        if (m_script.isEmpty())
            return 0;
        // The first piece is shortened in place, so a partly taken piece keeps its remainder for
        // the next read and is dropped only once empty.
        QByteArray& piece = m_script.first();
        const qint64 count = std::min<qint64>(capacity, piece.size());
        std::copy_n(piece.constData(), count, buffer);
        piece.remove(0, count);
        if (piece.isEmpty())
            m_script.removeFirst();
        return count;
    }

    int reads = 0;
    qint64 largestCapacity = 0;

private:
    QList<QByteArray> m_script;
};

// Truncate makes a shorter rewrite of the same path leave no old bytes behind, which the cut-short
// row depends on.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

}  // namespace

class InstallerVerifyTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void verifiesWholeFileAgainstKey_data();
    void verifiesWholeFileAgainstKey();
    void updateCheckUsesBuildKeyAndSignatureFile();
    void copyLoopEndsAtTenthEmptyRead_data();
    void copyLoopEndsAtTenthEmptyRead();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SigningKey> m_key;
    std::unique_ptr<SigningKey> m_otherKey;
    QByteArray m_content;
};

// Both keys are made once for all rows; they must differ, or the other-key row would pass for the
// wrong reason. 5000 / 4 = 1250 random 32-bit words fill all 5000 bytes, and seed 7 gives the same
// content on every run.
void InstallerVerifyTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_key = std::make_unique<SigningKey>(m_dir.path(), QStringLiteral("key"));
    m_otherKey = std::make_unique<SigningKey>(m_dir.path(), QStringLiteral("other"));
    QVERIFY2(m_key->ok() && m_otherKey->ok(), "tulgo-sign keygen failed");
    QVERIFY(m_key->publicKey() != m_otherKey->publicKey());
    m_content.resize(5000);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(m_content.data()), m_content.size() / 4);
}

// Each row names one change made after signing; trusted is what the check must answer for the
// changed file, signature and key.
void InstallerVerifyTest::verifiesWholeFileAgainstKey_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("as signed") << "none" << true;
    QTest::newRow("empty installer, signed") << "empty" << true;
    QTest::newRow("one bit flipped at the end") << "flip" << false;
    QTest::newRow("cut short (partial download)") << "truncate" << false;
    QTest::newRow("byte appended") << "append" << false;
    QTest::newRow("signed by another key") << "otherKey" << false;
    QTest::newRow("no key in this build") << "emptyKey" << false;
    QTest::newRow("signature cut short") << "shortSignature" << false;
    QTest::newRow("installer missing") << "missing" << false;
    QTest::newRow("installer is a folder") << "folder" << false;
}

void InstallerVerifyTest::verifiesWholeFileAgainstKey()
{
    QFETCH(QString, change);
    QFETCH(bool, trusted);

    // Each row gets its own file, named from its data tag, so no row sees another's file.
    const QString path = m_dir.filePath(QStringLiteral("installer-") + QString::fromLatin1(QTest::currentDataTag()));
    QByteArray content = change == QLatin1String("empty") ? QByteArray() : m_content;
    WriteFile(path, content);
    // Signing comes before any change, so the signature covers the original bytes; the empty row
    // signs an empty file and must still be accepted.
    QByteArray signature = (change == QLatin1String("otherKey") ? m_otherKey : m_key)->sign(path);
    QCOMPARE(signature.size(), kEd25519SignatureSize);
    QByteArray key = m_key->publicKey();

    // Worked sizes for the 5000-byte content: flip XORs the lowest bit of the last byte, truncate
    // leaves 4000 bytes, append gives 5001.
    if (change == QLatin1String("flip"))
        content[content.size() - 1] = char(content.at(content.size() - 1) ^ 1);
    else if (change == QLatin1String("truncate"))
        content.chop(1000);
    else if (change == QLatin1String("append"))
        content.append('\0');
    else if (change == QLatin1String("emptyKey"))
        key.clear();
    else if (change == QLatin1String("shortSignature"))
        signature.chop(1);
    // The file is written again in every row; rows that change only the key or the signature write
    // the same bytes. The missing and folder rows remove this file afterwards.
    WriteFile(path, content);
    if (change == QLatin1String("missing"))
        QVERIFY(QFile::remove(path));
    if (change == QLatin1String("folder")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    }

    QCOMPARE(VerifyInstallerSignature(path, signature, key), trusted);
}

// VerifyInstaller takes its key from the program constants and the signature from
// InstallerSignaturePath, which must be the installer path plus ".sig"; each inner scope puts the
// constants back when it closes.
void InstallerVerifyTest::updateCheckUsesBuildKeyAndSignatureFile()
{
    const QString path = m_dir.filePath(QStringLiteral("setup.run"));
    WriteFile(path, m_content);
    QVERIFY(!m_key->sign(path).isEmpty());
    QCOMPARE(InstallerSignaturePath(path), path + QStringLiteral(".sig"));

    ProgramConstants constants = Constants();
    constants.UpdatePublicKey = m_key->publicKey();
    {
        ScopedConstants scoped(constants);
        QVERIFY(VerifyInstaller(path));
    }
    constants.UpdatePublicKey = m_otherKey->publicKey();
    {
        ScopedConstants scoped(constants);
        QVERIFY(!VerifyInstaller(path));
    }
    constants.UpdatePublicKey.clear();
    {
        ScopedConstants scoped(constants);
        QVERIFY(!VerifyInstaller(path));
    }

    // This last scope lasts to the end of the method, so both checks below run with the right key
    // and can fail only because of the signature file.
    constants.UpdatePublicKey = m_key->publicKey();
    ScopedConstants scoped(constants);
    // A signature file with anything after the signature is not a signature.
    QFile signature(InstallerSignaturePath(path));
    QVERIFY(signature.open(QIODevice::Append));
    signature.write("\n");
    signature.close();
    QVERIFY(!VerifyInstaller(path));
    QVERIFY(QFile::remove(InstallerSignaturePath(path)));
    QVERIFY(!VerifyInstaller(path));
}

// Expected reads are the scripted reads plus empty reads until ten empty reads in all. With
// 1024-byte reads, 3000 bytes take 1024 + 1024 + 952, three reads, then ten empty ones. Empty
// reads add up over the whole copy: the third row has three empty pieces, so only 7 empty reads
// follow its six scripted ones. In the fourth row "a" plus ten empty pieces is 11 reads, and
// "late" is never reached.
void InstallerVerifyTest::copyLoopEndsAtTenthEmptyRead_data()
{
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<QByteArray>("copied");
    QTest::addColumn<int>("reads");

    const QByteArray big(3000, 'x');
    QTest::newRow("end of data costs ten empty reads")
        << QList<QByteArray>{"abc", "def"} << QByteArray("abcdef") << 2 + 10;
    QTest::newRow("large piece taken 1024 bytes at a time")
        << QList<QByteArray>{big} << big << 3 + 10;
    QTest::newRow("empty reads are counted over the whole copy")
        << QList<QByteArray>{"a", "", "b", "", "", "c"} << QByteArray("abc") << 6 + 7;
    QList<QByteArray> tenEmpty{"a"};
    for (int i = 0; i < 10; ++i)
        tenEmpty.append(QByteArray());
    tenEmpty.append("late");
    QTest::newRow("data after the tenth empty read is never read")
        << tenEmpty << QByteArray("a") << 11;
    QTest::newRow("nothing at all") << QList<QByteArray>{} << QByteArray() << 10;
}

void InstallerVerifyTest::copyLoopEndsAtTenthEmptyRead()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(QByteArray, copied);
    QFETCH(int, reads);

    ScriptedSource source(script);
    QBuffer file;
    QVERIFY(file.open(QIODevice::WriteOnly));
    QList<qint64> totals;
    // The callback records each running total it is given.
    const qint64 count = CopyInstallerBody(source, file, [&](qint64 received) { totals.append(received); });

    QCOMPARE(file.data(), copied);
    QCOMPARE(count, copied.size());
    QCOMPARE(source.reads, reads);
    // This holds even in the row with no data, so the empty reads must also offer the full buffer.
    QCOMPARE(source.largestCapacity, kInstallerReadSize);
    // One report per piece written, each the running total.
    QCOMPARE(totals.isEmpty() ? 0 : totals.last(), copied.size());
    // Totals never go down; when nothing was copied the list is empty and the expected final total
    // is 0.
    QVERIFY(std::is_sorted(totals.begin(), totals.end()));
}

QTEST_GUILESS_MAIN(InstallerVerifyTest)
#include "test_installer_verify.moc"

/*
 * Checks the phonebook writer byte for byte against a hand-written entry. It also checks what
 * happens to whatever already sits at the target path: longer old content, a symbolic link, a
 * folder that cannot be written, or the test program itself. ExpectedBytes builds the wanted
 * content from the product name in brackets and the fixed lines, each ending in CRLF.
 * ScopedConstants swaps the program constants for a single test, so the section and file names can
 * be varied.
 */
#include "app/phonebook.h"
#include "app/program_constants.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tulgo;

namespace {

// The entry as the dialler expects it, written out line by line here
// independently of the writer.
const char* const kExpectedLines[] = {
    "Encoding=1", "PBVersion=1", "Type=2", "AutoLogon=0", "UseRasCredentials=1",
    "LowDateTime=983702896", "HighDateTime=30384524", "DialParamsUID=2460790", "VpnStrategy=1",
    "ExcludedProtocols=8", "LcpExtensions=1", "DataEncryption=0", "SwCompression=0",
    "NegotiateMultilinkAlways=0", "SkipDoubleDialDialog=0", "DialMode=0", "OverridePref=15",
    "RedialAttempts=0", "RedialSeconds=1", "IdleDisconnectSeconds=0", "RedialOnLinkFailure=0",
    "CallbackMode=0", "CustomDialDll=", "CustomDialFunc=", "CustomRasDialDll=",
    "ForceSecureCompartment=0", "DisableIKENameEkuCheck=0", "AuthenticateServer=0",
    "ShareMsFilePrint=0", "BindMsNetClient=0", "SharedPhoneNumbers=0", "GlobalDeviceSettings=0",
    "PrerequisiteEntry=", "PrerequisitePbk=", "PreferredPort=VPN3-0",
    "PreferredDevice=WAN Miniport (PPTP)", "PreferredBps=0", "PreferredHwFlow=1",
    "PreferredProtocol=1", "PreferredCompression=1", "PreferredSpeaker=1",
    "PreferredMdmProtocol=0", "PreviewUserPw=1", "PreviewDomain=1", "PreviewPhoneNumber=0",
    "ShowDialingProgress=1", "ShowMonitorIconInTaskBar=1", "CustomAuthKey=0",
    "AuthRestrictions=544", "IpPrioritizeRemote=1", "IpInterfaceMetric=0",
    "IpHeaderCompression=0", "IpAddress=0.0.0.0", "IpDnsAddress=0.0.0.0",
    "IpDns2Address=0.0.0.0", "IpWinsAddress=0.0.0.0", "IpWins2Address=0.0.0.0", "IpAssign=1",
    "IpNameAssign=1", "IpDnsFlags=0", "IpNBTFlags=1", "TcpWindowSize=0", "UseFlags=2",
    "IpSecFlags=0", "IpDnsSuffix=", "Ipv6Assign=1", "Ipv6Address=::", "Ipv6PrefixLength=0",
    "Ipv6PrioritizeRemote=0", "Ipv6InterfaceMetric=0", "Ipv6NameAssign=1",
    "Ipv6DnsAddress=::", "Ipv6Dns2Address=::", "Ipv6Prefix=0000000000000000",
    "Ipv6InterfaceId=0000000000000000", "DisableClassBasedDefaultRoute=0", "DisableMobility=0",
    "NetworkOutageTime=0", "ProvisionType=0", "PreSharedKey=", "", "NETCOMPONENTS=",
    "ms_msclient=0", "ms_server=0", "", "MEDIA=rastapi", "Port=VPN3-0",
    "Device=WAN Miniport (PPTP)", "", "DEVICE=vpn", "PhoneNumber=", "AreaCode=",
    "CountryCode=0", "CountryID=0", "UseDialingRules=0", "Comment=", "FriendlyName=",
    "LastSelectedPhone=0", "PromoteAlternates=0", "TryNextAlternateOnFail=1",
};

QByteArray ExpectedBytes(const QByteArray& productName)
{
    // The product name in brackets heads the entry, so the byte count grows with the name's
    // length.
    QByteArray bytes = "[" + productName + "]\r\n";
    for (const char* line : kExpectedLines)
        bytes += QByteArray(line) + "\r\n";
    return bytes;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // An unreadable path gives an empty array, so a file that was never written fails the
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestPhonebook : public QObject {
    Q_OBJECT

private slots:
    void writtenFileIsByteExact()
    {
        // Checks that no line was lost or added in the table. With the header, 100 lines give the
        // 101 CRLFs counted below.
        QCOMPARE(std::size(kExpectedLines), std::size_t{100});
        QTemporaryDir folder;
        WritePhonebookFile(folder.path());
        // The file is named by the connection name, "tulgo" by default, with no extension.
        const QString path = folder.path() + QStringLiteral("/tulgo");
        QCOMPARE(PhonebookPath(folder.path()), path);
        const QByteArray written = ReadAll(path);
        QCOMPARE(written, ExpectedBytes("tulgo"));
        // There are 1881 fixed bytes plus the 5-byte product name "tulgo", giving 1886.
        QCOMPARE(written.size(), 1886);
        QCOMPARE(written.count("\r\n"), 101);
        QCOMPARE(written.count('\r'), 101);  // no CR but the ones before LF
        QVERIFY(written.startsWith("[tulgo]\r\n"));
        QVERIFY(written.endsWith("TryNextAlternateOnFail=1\r\n"));
        // PhonebookBytes must return exactly what was written to disk.
        QCOMPARE(PhonebookBytes(), written);
        // Nothing else is left behind in the folder (no temporary file).
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tulgo")});
    }

    void namesFollowTheConstants()
    {
        ProgramConstants c = Constants();
        // Product and connection names are changed separately: the name inside the brackets
        // follows ProductName, and the file name follows ConnectionName.
        c.ProductName = QStringLiteral("Other VPN");
        c.ConnectionName = QStringLiteral("otherconn");
        testing::ScopedConstants scoped(c);
        QTemporaryDir folder;
        WritePhonebookFile(folder.path());
        const QByteArray written = ReadAll(folder.path() + QStringLiteral("/otherconn"));
        QCOMPARE(written, ExpectedBytes("Other VPN"));
        // The same 1881 fixed bytes, plus the 9 bytes of "Other VPN".
        QCOMPARE(written.size(), 1881 + 9);
    }

    void existingFileIsReplacedWhole()
    {
        QTemporaryDir folder;
        const QString path = PhonebookPath(folder.path());
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Longer than the entry, so a write without truncation would show.
            old.write(QByteArray(5000, 'x') + "\n[other]\r\nType=1\r\n");
        }
        WritePhonebookFile(folder.path());
        // Only the new entry remains: neither the run of x's nor the "[other]" section is left
        // behind.
        QCOMPARE(ReadAll(path), ExpectedBytes("tulgo"));
    }

    void plantedLinkIsReplacedNotFollowed()
    {
        QTemporaryDir folder;
        const QString victim = folder.path() + QStringLiteral("/victim");
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        // The phonebook path is made a symbolic link to a file of its own, before anything is
        // written.
        QVERIFY(QFile::link(victim, PhonebookPath(folder.path())));
        WritePhonebookFile(folder.path());
        // The link's target keeps its content.
        QCOMPARE(ReadAll(victim), QByteArray("keep me"));
        // The link itself is replaced by a regular file that holds the entry.
        QVERIFY(!QFileInfo(PhonebookPath(folder.path())).isSymLink());
        QCOMPARE(ReadAll(PhonebookPath(folder.path())), ExpectedBytes("tulgo"));
    }

    void unwritableFolderIsSkipped_data()
    {
        // Each path cannot be used as a folder: it is a file, lies under a file, or has missing
        // parents that would have to be made.
        QTest::addColumn<QString>("subPath");
        // Root ignores permission bits, so these folders fail for everyone.
        QTest::newRow("folder is a regular file") << QStringLiteral("/plainfile");
        QTest::newRow("folder below a regular file") << QStringLiteral("/plainfile/sub");
        QTest::newRow("folder missing") << QStringLiteral("/missing/deeper");
    }
    void unwritableFolderIsSkipped()
    {
        QFETCH(QString, subPath);
        QTemporaryDir base;
        {
            QFile plain(base.path() + QStringLiteral("/plainfile"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.write("data");
        }
        const QStringList before = QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // No entry may appear anywhere under base, including any parent folders the writer might
        // create.
        WritePhonebookFile(base.path() + subPath);  // must neither crash nor write
        QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QCOMPARE(ReadAll(base.path() + QStringLiteral("/plainfile")), QByteArray("data"));
    }

    void programFileNamedLikeTheConnectionIsNotReplaced()
    {
        // When the program file itself is called like the connection, its
        // folder's phonebook path is the program: it must survive.
        ProgramConstants c = Constants();
        // The connection name is set to the test binary's own file name, so the phonebook path in
        // its folder is the binary itself.
        c.ConnectionName = QFileInfo(ProgramFilePath()).fileName();
        testing::ScopedConstants scoped(c);
        const QByteArray before = ReadAll(ProgramFilePath());
        // The binary must be readable and non-empty, or the comparison below proves nothing.
        QVERIFY(!before.isEmpty());
        WritePhonebookFile(ProgramFolder());
        QCOMPARE(ReadAll(ProgramFilePath()), before);
    }

    void programFolderIsWhereTheProgramIs()
    {
        // ProgramFilePath is the running binary's absolute path, and ProgramFolder is that path
        // without "/" and the file name.
        QVERIFY(ProgramFilePath().endsWith(QStringLiteral("/test_phonebook")));
        QCOMPARE(ProgramFolder() + QStringLiteral("/test_phonebook"), ProgramFilePath());
        QVERIFY(QFileInfo(ProgramFilePath()).isExecutable());
    }
};

QTEST_GUILESS_MAIN(TestPhonebook)
#include "test_phonebook.moc"

#include "app/phonebook.h"

#include "app/program_constants.h"
#include "platform/file_io.h"
#include "platform/paths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulgo {

namespace {

// Lines 2 onwards of the entry; line 1 is the section header.
constexpr const char* kEntryLines[] = {
    "Encoding=1",
    "PBVersion=1",
    "Type=2",
    "AutoLogon=0",
    "UseRasCredentials=1",
    "LowDateTime=983702896",
    "HighDateTime=30384524",
    "DialParamsUID=2460790",
    "VpnStrategy=1",
    "ExcludedProtocols=8",
    "LcpExtensions=1",
    "DataEncryption=0",
    "SwCompression=0",
    "NegotiateMultilinkAlways=0",
    "SkipDoubleDialDialog=0",
    "DialMode=0",
    "OverridePref=15",
    "RedialAttempts=0",
    "RedialSeconds=1",
    "IdleDisconnectSeconds=0",
    "RedialOnLinkFailure=0",
    "CallbackMode=0",
    "CustomDialDll=",
    "CustomDialFunc=",
    "CustomRasDialDll=",
    "ForceSecureCompartment=0",
    "DisableIKENameEkuCheck=0",
    "AuthenticateServer=0",
    "ShareMsFilePrint=0",
    "BindMsNetClient=0",
    "SharedPhoneNumbers=0",
    "GlobalDeviceSettings=0",
    "PrerequisiteEntry=",
    "PrerequisitePbk=",
    "PreferredPort=VPN3-0",
    "PreferredDevice=WAN Miniport (PPTP)",
    "PreferredBps=0",
    "PreferredHwFlow=1",
    "PreferredProtocol=1",
    "PreferredCompression=1",
    "PreferredSpeaker=1",
    "PreferredMdmProtocol=0",
    "PreviewUserPw=1",
    "PreviewDomain=1",
    "PreviewPhoneNumber=0",
    "ShowDialingProgress=1",
    "ShowMonitorIconInTaskBar=1",
    "CustomAuthKey=0",
    "AuthRestrictions=544",
    "IpPrioritizeRemote=1",
    "IpInterfaceMetric=0",
    "IpHeaderCompression=0",
    "IpAddress=0.0.0.0",
    "IpDnsAddress=0.0.0.0",
    "IpDns2Address=0.0.0.0",
    "IpWinsAddress=0.0.0.0",
    "IpWins2Address=0.0.0.0",
    "IpAssign=1",
    "IpNameAssign=1",
    "IpDnsFlags=0",
    "IpNBTFlags=1",
    "TcpWindowSize=0",
    "UseFlags=2",
    "IpSecFlags=0",
    "IpDnsSuffix=",
    "Ipv6Assign=1",
    "Ipv6Address=::",
    "Ipv6PrefixLength=0",
    "Ipv6PrioritizeRemote=0",
    "Ipv6InterfaceMetric=0",
    "Ipv6NameAssign=1",
    "Ipv6DnsAddress=::",
    "Ipv6Dns2Address=::",
    "Ipv6Prefix=0000000000000000",
    "Ipv6InterfaceId=0000000000000000",
    "DisableClassBasedDefaultRoute=0",
    "DisableMobility=0",
    "NetworkOutageTime=0",
    "ProvisionType=0",
    "PreSharedKey=",
    "",
    "NETCOMPONENTS=",
    "ms_msclient=0",
    "ms_server=0",
    "",
    "MEDIA=rastapi",
    "Port=VPN3-0",
    "Device=WAN Miniport (PPTP)",
    "",
    "DEVICE=vpn",
    "PhoneNumber=",
    "AreaCode=",
    "CountryCode=0",
    "CountryID=0",
    "UseDialingRules=0",
    "Comment=",
    "FriendlyName=",
    "LastSelectedPhone=0",
    "PromoteAlternates=0",
    "TryNextAlternateOnFail=1",
};
static_assert(std::size(kEntryLines) == 100);

// The phonebook is named like the connection; where the program file itself
// carries that name in the same folder, the file is the program and must not
// be replaced.
bool IsTheProgramFile(const QByteArray& path)
{
    struct stat target {};
    struct stat program {};
    return stat(path.constData(), &target) == 0 && stat("/proc/self/exe", &program) == 0
           && target.st_dev == program.st_dev && target.st_ino == program.st_ino;
}

}  // namespace

QString PhonebookPath(const QString& programFolder)
{
    return programFolder + QLatin1Char('/') + Constants().ConnectionName;
}

QByteArray PhonebookBytes()
{
    // One byte per character; the section name is the only part that varies.
    QByteArray text = "[" + Constants().ProductName.toLatin1() + "]\r\n";
    for (const char* line : kEntryLines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void WritePhonebookFile(const QString& programFolder)
{
    const QByteArray path = QFile::encodeName(PhonebookPath(programFolder));
    if (IsTheProgramFile(path))
        return;
    const QByteArray bytes = PhonebookBytes();

    // Written beside the target under a temporary name and renamed over it,
    // so the dialler never meets half a phonebook.
    QByteArray temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) {
        const bool written = fchmod(fd, 0644) == 0 && WriteAllToFd(fd, bytes) && fsync(fd) == 0;
        close(fd);
        if (written && rename(temp.constData(), path.constData()) == 0)
            return;
        unlink(temp.constData());
        return;
    }
    // A folder closed to us may still hold a phonebook we may rewrite in place.
    const int existing = open(path.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (existing < 0)
        return;
    WriteAllToFd(existing, bytes);
    close(existing);
}

}  // namespace tulgo

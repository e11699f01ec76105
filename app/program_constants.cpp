/*
 * Builds the program's constants once, on first use, into a function-local static. Constants()
 * hands that object out read-only, and ReplaceConstantsForTesting overwrites it whole.
 * ApplicationName derives its text from the stored ExecutableName, so it follows any replacement.
 */
#include "app/program_constants.h"

#include "app/build_settings.h"

namespace tulgo {
namespace {

ProgramConstants BuildConstants()
{
    ProgramConstants c;
    c.ExecutableName = QStringLiteral("tulgo.exe");
    c.ServiceBaseUrl = QStringLiteral(TULGO_SERVICE_BASE_URL);
    c.ServiceDomain = QStringLiteral(TULGO_SERVICE_DOMAIN);
    c.ProductName = QStringLiteral("tulgo");
    c.ClientVersion = QStringLiteral("1.4");
    c.ConnectionName = QStringLiteral("tulgo");
    c.SettingsFileName = QStringLiteral("tulgo.txt");
    c.DialerSocketPath = QStringLiteral(TULGO_DIALER_SOCKET);
    c.UpdatePublicKey = QByteArray::fromHex(QByteArrayLiteral(TULGO_UPDATE_PUBLIC_KEY));
    return c;
}

ProgramConstants& Store()
{
    // Built on the first call only; later calls and a test's replacement reuse this one object.
    static ProgramConstants constants = BuildConstants();
    return constants;
}

}  // namespace

const ProgramConstants& Constants()
{
    return Store();
}

QString ApplicationName()
{
    const QString& exe = Store().ExecutableName;
    const qsizetype dot = exe.lastIndexOf(QLatin1Char('.'));
    // Cuts at the last dot, so "tulgo.exe" gives "tulgo"; a name without a dot is returned whole.
    return dot < 0 ? exe : exe.left(dot);
}

void ReplaceConstantsForTesting(const ProgramConstants& replacement)
{
    Store() = replacement;
}

}  // namespace tulgo

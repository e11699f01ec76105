/*
 * Test helpers that swap the program constants for one scope, build constants aimed at another
 * service address, give the test process a temporary HOME with cache, data, config and runtime
 * folders, and read the build folder from TULGO_BUILD_DIR.
 */
#include "tests/support/test_support.h"

#include <QDir>

#include <cstdlib>

namespace tulgo::testing {

// The current constants are copied before the swap so the destructor can put back exactly what was
// in place; nested scopes unwind in reverse order.
ScopedConstants::ScopedConstants(const ProgramConstants& replacement)
    : m_saved(Constants())
{
    ReplaceConstantsForTesting(replacement);
}

ScopedConstants::~ScopedConstants()
{
    ReplaceConstantsForTesting(m_saved);
}

ProgramConstants ConstantsWithService(const QString& baseUrl)
{
    ProgramConstants c = Constants();
    c.ServiceBaseUrl = baseUrl;
    return c;
}

PrivateHome::PrivateHome()
{
    const QByteArray root = QFile::encodeName(m_dir.path());
    for (const char* sub : {"cache", "data", "config", "runtime"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
    // The runtime folder is limited to its owner (read, write and execute, no group or other
    // bits), as XDG_RUNTIME_DIR is expected to be.
    QFile::setPermissions(m_dir.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
}

QString BuildDir()
{
    return QString::fromLocal8Bit(qgetenv("TULGO_BUILD_DIR"));
}

}  // namespace tulgo::testing

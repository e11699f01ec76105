/*
 * Drives the external signing tool to make key pairs and sign files for tests. The constructor
 * runs keygen, which writes the private key as folder/name.pem, and decodes the hex the tool
 * prints as the public key. sign runs the tool on a file and reads back the .sig file it leaves
 * beside it. signBytes writes the bytes to a scratch file next to the key, signs that file through
 * sign, then removes both the scratch file and its signature.
 */
#include "tests/update/signing_key.h"

#include "tests/support/test_support.h"

#include <QFile>
#include <QProcess>

namespace tulgo::testing {
namespace {

QByteArray RunTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(SignTool(), arguments);
    // A tool that runs past 30 seconds, crashes or exits non-zero yields an empty result, which
    // every caller here treats as failure.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return {};
    return tool.readAllStandardOutput().trimmed();
}

}  // namespace

QString SignTool()
{
    return BuildDir() + QStringLiteral("/tools/sign/tulgo-sign");
}

SigningKey::SigningKey(const QString& folder, const QString& name)
    : m_privateKeyPath(folder + QLatin1Char('/') + name + QStringLiteral(".pem"))
{
    m_publicKey = QByteArray::fromHex(RunTool({QStringLiteral("keygen"), m_privateKeyPath}));
}

QByteArray SigningKey::sign(const QString& file) const
{
    if (RunTool({QStringLiteral("sign"), m_privateKeyPath, file}).isEmpty())
        return {};
    QFile signature(file + QStringLiteral(".sig"));
    if (!signature.open(QIODevice::ReadOnly))
        return {};
    return signature.readAll();
}

QByteArray SigningKey::signBytes(const QByteArray& content) const
{
    const QString scratch = m_privateKeyPath + QStringLiteral(".scratch");
    QFile file(scratch);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    file.close();
    const QByteArray signature = sign(scratch);
    QFile::remove(scratch);
    QFile::remove(scratch + QStringLiteral(".sig"));
    return signature;
}

}  // namespace tulgo::testing

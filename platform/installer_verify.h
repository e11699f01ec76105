#pragma once

#include <QByteArray>
#include <QString>

namespace tulgo {

// An installer is trusted only with a detached Ed25519 signature (RFC 8032,
// pure Ed25519 over the whole file: 64 raw bytes, as `openssl pkeyutl -sign
// -rawin` and tulgo-sign write it) made by the key this build was given.

inline constexpr qsizetype kEd25519PublicKeySize = 32;
inline constexpr qsizetype kEd25519SignatureSize = 64;
// Pure Ed25519 signs the message itself, not a digest, so the whole file is
// mapped for the check. Installers are far below this; anything bigger is
// refused rather than mapped.
inline constexpr qint64 kInstallerSizeLimit = qint64(1) << 30;

// Where the detached signature of an installer is kept: the installer's path
// with ".sig" appended.
QString InstallerSignaturePath(const QString& installerPath);

// True only when `signature` is a valid signature by `publicKey` (raw 32
// bytes) over the complete content of the file at `installerPath`. A missing,
// unreadable or oversized file, a key or signature of the wrong size (an empty
// key included) all give false.
bool VerifyInstallerSignature(const QString& installerPath, const QByteArray& signature,
                              const QByteArray& publicKey);

// The installer check the update uses: the signature from
// InstallerSignaturePath(installerPath), the key from
// Constants().UpdatePublicKey. A build without a key trusts nothing.
bool VerifyInstaller(const QString& installerPath);

}  // namespace tulgo

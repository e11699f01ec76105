#pragma once

#include <QByteArray>
#include <QString>

namespace tulgo {

// The program's fixed names and addresses. Read-only once the process runs;
// ServiceBaseUrl and ServiceDomain (and the platform settings below them) come
// from the build settings.
struct ProgramConstants {
    QString ExecutableName;    // single-instance lock name
    QString ServiceBaseUrl;    // scheme and host, no trailing slash
    QString ServiceDomain;     // first words of the version-failure message
    QString ProductName;       // captions, phonebook section, dial entry name
    QString ClientVersion;     // compared as text with the announced version
    QString ConnectionName;    // phonebook file name, tunnel adapter name
    QString SettingsFileName;  // remembered login settings

    // Platform settings of this build.
    QString DialerSocketPath;      // Unix socket of the dial service
    QByteArray UpdatePublicKey;    // raw 32-byte Ed25519 key; empty = no key
};

const ProgramConstants& Constants();

// The application's name: the program file's name without its extension.
// It is the caption of plain message boxes and the HTTP agent text.
QString ApplicationName();

// Test programs, the demo and the tools that stand in for a real deployment
// point the constants at their own site and dial service. Call before any
// other thread starts; the program itself never calls it.
void ReplaceConstantsForTesting(const ProgramConstants& replacement);

}  // namespace tulgo

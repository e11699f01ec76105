#pragma once

#include <QByteArray>
#include <QString>

namespace tulgo::testing {

// An update key pair made with the operator's tool, tulgo-sign.
class SigningKey {
public:
    // Makes a new key in `folder` under `name`. ok() tells whether it worked.
    SigningKey(const QString& folder, const QString& name);

    bool ok() const { return m_publicKey.size() == 32; }
    QByteArray publicKey() const { return m_publicKey; }   // raw 32 bytes
    QByteArray publicKeyHex() const { return m_publicKey.toHex(); }

    // Signs `file` with the tool: writes file + ".sig". Returns the signature.
    QByteArray sign(const QString& file) const;
    // The signature of `content`, made through a scratch file.
    QByteArray signBytes(const QByteArray& content) const;

private:
    QString m_privateKeyPath;
    QByteArray m_publicKey;
};

QString SignTool();

}  // namespace tulgo::testing

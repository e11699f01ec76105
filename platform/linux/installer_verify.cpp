/*
 * Checks an installer against a detached Ed25519 signature in a ".sig" file beside it, using the
 * public key from the program constants. MappedFile maps the installer read-only, and the whole
 * mapping is checked in one EVP_DigestVerify call. Wrong key or signature sizes, an unopenable or
 * non-regular file, a file over kInstallerSizeLimit, or a bad signature all give false.
 */
#include "platform/installer_verify.h"

#include "app/program_constants.h"

#include <QFile>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace tulgo {
namespace {

// A read-only view of a whole regular file; empty when it cannot be had.
class MappedFile {
public:
    explicit MappedFile(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return;
        struct stat info {};
        // The size limit is checked before mapping; an empty file counts as ok without a mapping,
        // because mmap rejects length 0.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kInstallerSizeLimit) {
            m_size = static_cast<size_t>(info.st_size);
            m_ok = true;
            if (m_size > 0) {
                void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (data == MAP_FAILED) {
                    m_ok = false;
                    m_size = 0;
                } else {
                    m_data = data;
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return m_ok; }
    const unsigned char* data() const
    {
        // Gives OpenSSL a non-null pointer even for an empty file, paired with size 0.
        static const unsigned char empty = 0;
        return m_data ? static_cast<const unsigned char*>(m_data) : &empty;
    }
    size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_ok = false;
};

}  // namespace

QString InstallerSignaturePath(const QString& installerPath)
{
    return installerPath + QStringLiteral(".sig");
}

bool VerifyInstallerSignature(const QString& installerPath, const QByteArray& signature,
                              const QByteArray& publicKey)
{
    // VerifyInstaller reads one byte more than a signature, so an overlong .sig file fails this
    // size check.
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize)
        return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;

    const MappedFile file(installerPath);
    if (!file.ok())
        return false;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is one-shot: EVP_DigestVerify only, never the Update/Final pair.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()), file.data(), file.size())
        == 1;
}

bool VerifyInstaller(const QString& installerPath)
{
    QFile signatureFile(InstallerSignaturePath(installerPath));
    if (!signatureFile.open(QIODevice::ReadOnly))
        return false;
    // One byte more than a signature, so a longer file is seen as wrong.
    const QByteArray signature = signatureFile.read(kEd25519SignatureSize + 1);
    return VerifyInstallerSignature(installerPath, signature, Constants().UpdatePublicKey);
}

}  // namespace tulgo

// Protected bytes, as stored:
//   byte 0       key source: 0x01 = key kept in the Secret Service,
//                            0x02 = key file in the user's data folder
//   bytes 1..12  random nonce
//   then         AES-256-GCM ciphertext (as long as the plain bytes)
//   last 16      GCM tag
// Byte 0 is also authenticated (additional data), so it cannot be switched.

#include "platform/data_protection.h"
#include "platform/linux/secret_service_key.h"
#include "platform/paths.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tulgo {

namespace {

using Key = secret_service::Key;

// Byte 0 of every protected value holds one of these two markers; Seal writes it and
// UnprotectForCurrentUser picks the key source from it.
constexpr std::uint8_t kFromSecretService = 0x01;
constexpr std::uint8_t kFromKeyFile = 0x02;
// With a 12-byte nonce and a 16-byte tag, the shortest valid protected value (empty plain bytes)
// is 1 + 12 + 16 = 29 bytes.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Zeroes a key when it goes out of scope.
struct KeyWiper {
    // The vector is held by reference, so keys added by resize or assignment after construction
    // are also cleansed on every return path.
    std::vector<Key>& keys;
    ~KeyWiper()
    {
        for (Key& key : keys)
            OPENSSL_cleanse(key.data(), key.size());
    }
};

// Empty when no user data folder can be had, which KeyFromFile treats as failure; UserDataFolder
// ends in a slash, so the name is appended directly.
QByteArray KeyFilePath()
{
    const QString folder = UserDataFolder();
    if (folder.isEmpty())
        return {};
    return QFile::encodeName(folder + QStringLiteral("data-protection.key"));
}

bool ReadKeyFile(const QByteArray& path, Key& key)
{
    // O_NOFOLLOW makes a symbolic link at the key path fail to open rather than be read through.
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // A key anyone else could have read or written is no key of ours.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
              && (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.size());
    // The read happens only when every check passed, and a short read counts as failure.
    ok = ok && read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    return ok;
}

// Makes the key file whole or not at all: written under a temporary name,
// then linked into place, which fails when another copy got there first.
bool CreateKeyFile(const QByteArray& path, Key& key)
{
    // The key is drawn before any file exists, so a failing random source leaves nothing on disk.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return false;
    QByteArray temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return false;
    const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size())
                         && fsync(fd) == 0;
    close(fd);
    // link fails when the path already exists, so an existing key file is never replaced; the
    // temporary name is removed in every case.
    const bool linked = written && link(temp.constData(), path.constData()) == 0;
    unlink(temp.constData());
    return linked;
}

// Reads first, creates only when the file is truly absent, then reads again. Example: two
// processes both find no file, one links first, and the other's link fails, so it falls through to
// read the winner's key.
bool KeyFromFile(bool createWhenMissing, Key& key)
{
    const QByteArray path = KeyFilePath();
    if (path.isEmpty())
        return false;
    if (ReadKeyFile(path, key))
        return true;
    // access is checked because ReadKeyFile also fails for a file with the wrong owner, mode or
    // size; only ENOENT leads to creation.
    if (!createWhenMissing || access(path.constData(), F_OK) == 0 || errno != ENOENT)
        return false;  // present but unusable: never overwrite it silently
    if (CreateKeyFile(path, key))
        return true;
    return ReadKeyFile(path, key);  // another copy made it meanwhile
}

// Frees the OpenSSL context on every early return from Seal and Open.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Output size is 1 + 12 + n + 16; for 100 plain bytes that gives 129. GCM does not pad, so the
// final step adds no bytes and the tag goes straight after the ciphertext.
std::optional<QByteArray> Seal(std::uint8_t source, const Key& key, const QByteArray& plain)
{
    QByteArray out(1 + kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = source;
    unsigned char* nonce = bytes + 1;
    unsigned char* cipher = nonce + kNonceSize;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes, 1) != 1
        || EVP_EncryptUpdate(ctx.get(), cipher, &len,
                             reinterpret_cast<const unsigned char*>(plain.constData()),
                             static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1)
        return std::nullopt;
    return out;
}

// The caller must have checked the 29-byte minimum, so cipherSize is never negative; the tag is
// the last 16 bytes and DecryptFinal checks it.
std::optional<QByteArray> Open(const Key& key, const QByteArray& sealed)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    const unsigned char* nonce = bytes + 1;
    const unsigned char* cipher = nonce + kNonceSize;
    const int cipherSize = static_cast<int>(sealed.size()) - 1 - kNonceSize - kTagSize;
    QByteArray plain(cipherSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, 1) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &len, cipher, cipherSize) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                               const_cast<unsigned char*>(cipher + cipherSize)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) != 1)
        return std::nullopt;  // wrong key, or altered bytes
    return plain;
}

}  // namespace

std::optional<QByteArray> ProtectForCurrentUser(const QByteArray& plain)
{
    // Passing true lets the lookup create a Secret Service key; the key file is used only when
    // none comes back.
    std::vector<Key> keys = secret_service::LookUpKeys(true);
    KeyWiper wiper{keys};
    if (!keys.empty())
        return Seal(kFromSecretService, keys.front(), plain);
    // One zeroed slot is made inside the vector, so the key read from or written to the file is
    // cleansed by the wiper.
    keys.resize(1);
    if (KeyFromFile(true, keys.front()))
        return Seal(kFromKeyFile, keys.front(), plain);
    return std::nullopt;
}

std::optional<QByteArray> UnprotectForCurrentUser(const QByteArray& protectedBytes)
{
    if (protectedBytes.size() < 1 + kNonceSize + kTagSize)
        return std::nullopt;
    std::vector<Key> keys;
    KeyWiper wiper{keys};
    switch (static_cast<std::uint8_t>(protectedBytes.at(0))) {
    case kFromSecretService:
        // Passing false never creates a key; every returned key is tried, because more than one
        // item may match.
        keys = secret_service::LookUpKeys(false);
        break;
    case kFromKeyFile:
        keys.resize(1);
        if (!KeyFromFile(false, keys.front()))
            keys.clear();
        break;
    default:
        return std::nullopt;
    }
    // Keys are tried in order, and the first whose tag checks out gives the result.
    for (const Key& key : keys) {
        if (auto plain = Open(key, protectedBytes))
            return plain;
    }
    return std::nullopt;
}

}  // namespace tulgo

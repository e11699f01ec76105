// tulgo-sign: the service operator's tool for update installers.
//
//   tulgo-sign keygen PRIVATE_KEY_FILE        new key pair; prints the public key (hex)
//   tulgo-sign pubkey PRIVATE_KEY_FILE        prints the public key (hex) again
//   tulgo-sign sign PRIVATE_KEY_FILE INSTALLER  writes INSTALLER.sig
//
// Keys are Ed25519; the private key file is PEM (PKCS#8), made readable by its
// owner only. The signature is pure Ed25519 over the whole installer, 64 raw
// bytes, which is what the client checks before it runs an installer.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

constexpr long long kInstallerSizeLimit = 1LL << 30;  // same limit as the client's check

// Prints the three accepted forms to stderr and returns 2, which main returns for any unknown
// command or wrong argument count, so usage errors are told apart from the runtime failures that
// Fail reports.
int Usage()
{
    std::fputs("usage: tulgo-sign keygen PRIVATE_KEY_FILE\n"
               "       tulgo-sign pubkey PRIVATE_KEY_FILE\n"
               "       tulgo-sign sign PRIVATE_KEY_FILE INSTALLER\n",
               stderr);
    return 2;
}

// Returns 1 so every runtime error path can end with a single return Fail(...).
int Fail(const std::string& what)
{
    std::fprintf(stderr, "tulgo-sign: %s\n", what.c_str());
    return 1;
}

// Reads errno, so it must run straight after the failing call; Sign builds the message before
// std::remove for this reason.
std::string SystemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// An Ed25519 public key is 32 raw bytes, printed as 64 lowercase hex digits on one line; a key
// that reports any other size counts as failure and nothing is printed.
bool PrintPublicKey(EVP_PKEY* key)
{
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw)
        return false;
    for (unsigned char byte : raw)
        std::printf("%02x", byte);
    std::printf("\n");
    return true;
}

// Yields an empty pointer when the file cannot be opened, holds no readable PEM private key, or
// holds a key of another type, so callers report all three the same way.
KeyPtr ReadPrivateKey(const std::string& path)
{
    KeyPtr key(nullptr, &EVP_PKEY_free);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return key;
    key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        key.reset();
    return key;
}

int KeyGen(const std::string& path)
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        return Fail("cannot make an Ed25519 key");
    // Never overwrite a key: losing it strands every installed client.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(SystemError("cannot create", path));
    FILE* file = ::fdopen(fd, "wb");
    // The file was just created empty, so it is removed; otherwise O_EXCL would refuse the next
    // keygen at this path.
    if (!file) {
        ::close(fd);
        ::unlink(path.c_str());
        return Fail(SystemError("cannot write", path));
    }
    const bool written = PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    const bool closed = std::fclose(file) == 0;
    // fclose also flushes the PEM text, so its result matters as much as the write's; on either
    // failure the partial file is removed so no broken key is left to block a retry.
    if (!written || !closed) {
        ::unlink(path.c_str());
        return Fail("cannot write " + path);
    }
    // The key file is already complete here, so a failure to print still leaves a usable key;
    // pubkey can print it later.
    return PrintPublicKey(key.get()) ? 0 : Fail("cannot read the public key");
}

int PubKey(const std::string& path)
{
    KeyPtr key = ReadPrivateKey(path);
    if (!key)
        return Fail("no Ed25519 private key in " + path);
    return PrintPublicKey(key.get()) ? 0 : Fail("cannot read the public key");
}

// stat rejects directories, devices, FIFOs and files over the limit before anything is read; an
// empty regular file succeeds with empty content. Reaching end of file sets failbit, so only
// badbit counts as a read error.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& content)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kInstallerSizeLimit)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int Sign(const std::string& keyPath, const std::string& installerPath)
{
    KeyPtr key = ReadPrivateKey(keyPath);
    if (!key)
        return Fail("no Ed25519 private key in " + keyPath);
    std::vector<unsigned char> content;
    if (!ReadWholeFile(installerPath, content))
        return Fail("cannot read " + installerPath + " (a regular file of at most 1 GiB)");

    unsigned char signature[64];
    size_t size = sizeof signature;
    ContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null digest argument, and it signs the whole
    // buffer in one EVP_DigestSign call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), signature, &size, content.data(), content.size()) != 1
        || size != sizeof signature)
        return Fail("signing failed");

    // Check what was made before it replaces a published signature.
    ContextPtr check(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!check || EVP_DigestVerifyInit(check.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestVerify(check.get(), signature, size, content.data(), content.size()) != 1)
        return Fail("the new signature does not verify");

    // The signature goes to a .new file beside it and is renamed over INSTALLER.sig, so the old
    // signature is only replaced once the new one is fully on disk; a leftover .new file from an
    // earlier run is truncated.
    const std::string sigPath = installerPath + ".sig";
    const std::string tempPath = sigPath + ".new";
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(signature), static_cast<std::streamsize>(size));
        out.close();
        // Checked after close so that a failed flush of the 64 bytes is caught too.
        if (!out)
            return Fail("cannot write " + tempPath);
    }
    if (std::rename(tempPath.c_str(), sigPath.c_str()) != 0) {
        const std::string error = SystemError("cannot replace", sigPath);
        std::remove(tempPath.c_str());
        return Fail(error);
    }
    std::printf("%s\n", sigPath.c_str());
    return 0;
}

}  // namespace

// Commands are matched by exact name and argument count; anything else, including extra arguments,
// goes to Usage.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0)
        return KeyGen(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "pubkey") == 0)
        return PubKey(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "sign") == 0)
        return Sign(argv[2], argv[3]);
    return Usage();
}

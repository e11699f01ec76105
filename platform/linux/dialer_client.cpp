/*
 * Talks to a separate dialer service over a Unix sequenced-packet socket whose path comes from the
 * program constants. Each public call opens a fresh connection with send and answer time limits,
 * sends one request joined by proto::JoinFields, and reads one answer whose leading number is the
 * result code. DialEntry also hands over an open phonebook descriptor and parses a connection
 * handle after a success code. StartStaleTunnelDrop sends a hang-up from a detached grandchild so
 * the caller does not wait. Password bytes are wiped as soon as the request has been sent.
 */
#include "platform/dialer_client.h"

#include "app/program_constants.h"
#include "dialer/service/dial_protocol.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace tulgo {
namespace {

namespace proto = dialer;

// How long a caller waits: connecting never blocks long (the service is
// either there or not); a dial waits for the service's own dial time limit.
constexpr int ConnectSeconds = 3;
// These are receive limits (SO_RCVTIMEO); sends always use ConnectSeconds.
constexpr int DialAnswerSeconds = 150;
constexpr int HangUpAnswerSeconds = 15;

// Owns one descriptor and closes it on scope exit; copying is deleted so it is never closed twice.
class Socket {
public:
    Socket() = default;
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // When connect fails, the descriptor stays in m_fd and is closed by the destructor.
    bool open(const sockaddr_un& address, int answerSeconds)
    {
        m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        timeval sendLimit{ConnectSeconds, 0};
        timeval answerLimit{answerSeconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &answerLimit, sizeof answerLimit);
        return connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// sun_path is zeroed first, and a path of sizeof(sun_path) bytes or more is refused, so the copied
// path always keeps a terminating NUL.
bool ServiceAddress(sockaddr_un& address)
{
    const QByteArray path = Constants().DialerSocketPath.toLocal8Bit();
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// Sends one request (with `passFd` attached when it is not -1) and reads the
// answer. False when the service cannot be reached or does not answer.
bool Exchange(int fd, const std::string& request, int passFd, std::string& answer)
{
    iovec iov{const_cast<char*>(request.data()), request.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    // The buffer is aligned and sized for exactly one descriptor; SCM_RIGHTS gives the receiver
    // its own copy, and the caller still closes its own.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    // A partial send counts as failure; MSG_NOSIGNAL turns a closed peer into an error instead of
    // SIGPIPE.
    if (sendmsg(fd, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return false;
    char buffer[proto::MaxMessageBytes];
    ssize_t n;
    // Only EINTR is retried; a timeout returns -1 and fails, and 0 means the service closed
    // without answering.
    do {
        n = recv(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    answer.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// Parses a decimal integer at the start of text. For example, "0 42" gives 0 with rest " 42". When
// no number starts the text, it returns -1 and leaves rest untouched.
int LeadingNumber(std::string_view text, std::string_view& rest)
{
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc())
        return -1;
    rest = text.substr(static_cast<std::size_t>(end - text.data()));
    return value;
}

// explicit_bzero is not removed by the optimiser even though the buffer is cleared right after.
void Wipe(std::string& secret)
{
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void Wipe(QByteArray& secret)
{
    explicit_bzero(secret.data(), static_cast<std::size_t>(secret.size()));
    secret.clear();
}

// Gives ServiceNotRunning when there is no connection or answer, otherwise the answer's leading
// number, or -1 when the answer does not start with one.
int HangUpRequest(const std::string& request)
{
    sockaddr_un address;
    Socket socket;
    if (!ServiceAddress(address) || !socket.open(address, HangUpAnswerSeconds))
        return proto::Error::ServiceNotRunning;
    std::string answer;
    if (!Exchange(socket.fd(), request, -1, answer))
        return proto::Error::ServiceNotRunning;
    std::string_view rest;
    return LeadingNumber(answer, rest);
}

}  // namespace

int DialEntry(const QString& phonebookPath, const QString& entryName, const QString& number,
              const QString& userName, const QString& password, ConnectionHandle& handle)
{
    // Reset first, so every failing return leaves the handle at 0.
    handle = 0;
    // Values that do not fit the dial parameters are refused, never cut.
    if (entryName.size() >= static_cast<qsizetype>(proto::EntryNameCapacity) ||
        number.size() >= static_cast<qsizetype>(proto::NumberCapacity) ||
        userName.size() >= static_cast<qsizetype>(proto::UserNameCapacity) ||
        password.size() >= static_cast<qsizetype>(proto::PasswordCapacity))
        return proto::Error::InvalidParameter;
    // Embedded NUL characters are refused as InvalidParameter as well.
    const QChar nul(u'\0');
    if (entryName.contains(nul) || number.contains(nul) || userName.contains(nul) || password.contains(nul))
        return proto::Error::InvalidParameter;

    sockaddr_un address;
    Socket socket;
    // Connecting comes first, so no phonebook descriptor is opened when the service is
    // unreachable.
    if (!ServiceAddress(address) || !socket.open(address, DialAnswerSeconds))
        return proto::Error::ServiceNotRunning;

    // The phonebook is opened here, with the caller's own rights, and handed
    // over open; a link or a file that cannot be opened goes as no file.
    const QByteArray path = phonebookPath.toLocal8Bit();
    // O_NONBLOCK and O_NOCTTY keep a FIFO or terminal at the path from blocking the open or
    // becoming the controlling terminal.
    const int phonebook =
        path.isEmpty() ? -1 : open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    const QByteArray entryBytes = entryName.toUtf8();
    const QByteArray numberBytes = number.toUtf8();
    const QByteArray userBytes = userName.toUtf8();
    // Kept non-const so it can be wiped, and passed as a string_view to avoid another std::string
    // copy of the password.
    QByteArray passwordBytes = password.toUtf8();
    std::string request = proto::JoinFields({proto::VerbDial, entryBytes.toStdString(), numberBytes.toStdString(),
                                             userBytes.toStdString(),
                                             std::string_view(passwordBytes.constData(),
                                                              static_cast<std::size_t>(passwordBytes.size()))});
    Wipe(passwordBytes);
    std::string answer;
    const bool answered = Exchange(socket.fd(), request, phonebook, answer);
    // The request holds the last copy of the password, so it is wiped right after the exchange.
    Wipe(request);
    if (phonebook >= 0)
        close(phonebook);
    if (!answered)
        return proto::Error::ServiceNotRunning;

    std::string_view rest;
    // After a success code, the answer must continue with one space and a non-zero decimal handle.
    // For example, " 17" after the code sets the handle to 17; a missing space or a handle of 0 is
    // treated as no valid answer.
    const int code = LeadingNumber(answer, rest);
    if (code < 0)
        return proto::Error::ServiceNotRunning;
    if (code == proto::Error::Success) {
        if (rest.empty() || rest.front() != ' ')
            return proto::Error::ServiceNotRunning;
        rest.remove_prefix(1);
        ConnectionHandle value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc() || value == 0)
            return proto::Error::ServiceNotRunning;
        handle = value;
    }
    // Other codes are passed through as the service sent them, with the handle left at 0.
    return code;
}

void HangUpConnection(ConnectionHandle handle)
{
    // 0 is the handle DialEntry leaves on failure, so nothing is sent; the answer code is ignored.
    if (handle == 0)
        return;
    HangUpRequest(proto::JoinFields({proto::VerbHangUp, std::to_string(handle)}));
}

void HangUpEntry(const QString& entryName)
{
    const QByteArray entry = entryName.toUtf8();
    // A name with an embedded NUL is dropped without sending anything.
    if (entry.contains('\0'))
        return;
    HangUpRequest(proto::JoinFields({proto::VerbHangUpEntry, entry.toStdString()}));
}

void StartStaleTunnelDrop(const QString& entryName)
{
    // Everything is prepared before fork: the child runs only system calls
    // (the parent may have other threads whose locks it would inherit).
    sockaddr_un address;
    const QByteArray entry = entryName.toUtf8();
    if (!ServiceAddress(address) || entry.contains('\0'))
        return;
    const std::string request = proto::JoinFields({proto::VerbHangUpEntry, entry.toStdString()});
    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        // The grandchild does the work and is adopted by init; the child
        // ends at once, so the caller only reaps it and never waits for the
        // hang-up.
        if (fork() == 0) {
            // setsid detaches the grandchild from the caller's session and process group.
            setsid();
            const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            if (fd >= 0) {
                timeval limit{HangUpAnswerSeconds, 0};
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    send(fd, request.data(), request.size(), MSG_NOSIGNAL) >= 0) {
                    // The answer is read only to wait until the service has handled the request;
                    // its content is discarded.
                    char answer[64];
                    (void)!recv(fd, answer, sizeof answer, 0);
                }
            }
            // _exit rather than exit, so the forked copies never run the parent's atexit handlers
            // or flush its stdio buffers.
            _exit(0);
        }
        _exit(0);
    }
    // Reaps the intermediate child, which exits at once, retrying on EINTR so no zombie is left.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tulgo

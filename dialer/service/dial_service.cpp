/*
 * Runs the root dial service as one poll loop: it accepts local clients on a SEQPACKET socket,
 * reads one request per message and starts pppd for each dial, answering only when that dial ends.
 * DialService keeps clients by descriptor and tunnels in a list. A tunnel goes from Dialling to Up
 * when its launching pppd exits 0 and leaves a detached daemon, then to HangingUp, and is removed
 * when the process it waits on is reaped. Signals arrive through a signalfd, so child exits,
 * requests and deadlines are handled one after another between poll calls. A stop signal hangs up
 * every tunnel, and the loop ends once none remain.
 */
#include "dialer/service/dial_service.h"

#include "dialer/service/dial_checks.h"
#include "dialer/service/dial_protocol.h"
#include "dialer/service/route_table.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tulgo::dialer {
namespace {

using Clock = std::chrono::steady_clock;

// Connections past this count are accepted and closed at once, which the caller sees as an
// unreachable service.
constexpr std::size_t MaxClients = 64;
// Dials beyond this many live tunnels are refused with DeviceInUse.
constexpr std::size_t MaxTunnels = 16;
// A phonebook larger than this, whether at fstat time or while reading, gives
// CannotFindPhonebookEntry.
constexpr off_t MaxPhonebookBytes = 64 * 1024;
// Time a process gets after SIGTERM before checkDeadlines sends SIGKILL.
constexpr auto KillGrace = std::chrono::seconds(5);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one line to standard error with the service prefix; the attribute lets the compiler check
// the format against its arguments.
void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("tulgo-dialer: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// Owns one descriptor and closes it when destroyed or reset; it is move-only, so each descriptor
// has one owner and is closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    int get() const { return m_fd; }
    // Gives up ownership without closing; the caller must close the returned descriptor.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// A tunnel is Dialling while the launching pppd runs, Up once a detached pppd holds the link, and
// HangingUp after that pppd was sent SIGTERM.
enum class TunnelState { Dialling, Up, HangingUp };

const char* StateName(TunnelState state)
{
    switch (state) {
    case TunnelState::Dialling: return "dialling";
    case TunnelState::Up: return "up";
    case TunnelState::HangingUp: return "hanging-up";
    }
    return "?";
}

// One dial attempt or link, owned by m_tunnels; the launcher is matched in Dialling and the daemon
// in the other states when children are reaped, and deadline matters only outside Up.
struct Tunnel {
    std::uint64_t handle = 0;
    std::string entry;
    uid_t owner = 0;
    TunnelState state = TunnelState::Dialling;
    pid_t launcher = -1;  // pppd until it detaches or fails
    pid_t daemon = -1;    // the detached pppd while the link is up
    int dialCaller = -1;  // client fd waiting for the dial's answer
    bool abandon = false;  // hang up as soon as the dial ends
    // Set when the dial deadline passed, so the answer becomes ServerNotResponding rather than
    // UserDisconnected.
    bool timedOut = false;
    // Set once SIGKILL went out, after which the deadline is pushed to the far future.
    bool killSent = false;
    Clock::time_point deadline;
    // Main-table routes before the dial; default routes among them are put back if they are
    // missing after the link ends.
    std::vector<Ipv4Route> routesBefore;
    std::vector<Ipv4Route> serverRoutes;  // the host route pptp adds and leaves behind
    // Clients whose hang-up request is answered "0" when the tunnel is removed.
    std::vector<int> hangUpCallers;
};

// Keyed in m_clients by its own descriptor; uid comes from SO_PEERCRED at accept time.
struct Client {
    UniqueFd fd;
    uid_t uid = 0;
    bool waiting = false;  // an answer is pending; no new request is read
};

// One received message; descriptors passed with it are owned here and closed when the request goes
// out of scope.
struct Request {
    std::string bytes;
    std::vector<UniqueFd> fds;
    // Set when the kernel cut the data or the attached descriptors; such requests get
    // InvalidParameter.
    bool truncated = false;
};

// Accepts only decimal digits filling the whole text: "42" gives 42, while "", "-1", "+1", "4x"
// and values past 2^64-1 give nullopt.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Reads the caller's phonebook from the descriptor it passed: a regular file
// of bounded size, read from its start.
std::optional<std::string> ReadPhonebook(int fd)
{
    // Only a regular file is read, so a pipe or device cannot make the service block or read
    // without bound.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxPhonebookBytes)
        return std::nullopt;
    // One byte beyond the limit is requested so a file that grew after fstat is caught: 65536
    // bytes pass, 65537 are refused.
    std::string bytes(static_cast<std::size_t>(MaxPhonebookBytes) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread from offset zero ignores the caller's file position and leaves it unchanged.
        const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > static_cast<std::size_t>(MaxPhonebookBytes))
        return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// Reads the parent pid from /proc/PID/stat, or gives nullopt if the process is gone or the text
// does not parse.
std::optional<pid_t> ParentOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    char buffer[1024];
    const ssize_t n = read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    buffer[n] = '\0';
    // The command name in parentheses may itself hold ')' or spaces, so the state and parent
    // fields are parsed after the last ')'.
    const char* close = std::strrchr(buffer, ')');
    if (!close)
        return std::nullopt;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return std::nullopt;
    return static_cast<pid_t>(parent);
}

// Single-threaded: every member runs from run()'s poll loop, so tunnel and client state change
// only between poll calls.
class DialService {
public:
    explicit DialService(ServiceOptions options) : m_options(std::move(options)) {}
    int run();

private:
    bool setUp();
    void acceptClient();
    void readRequest(int fd);
    void clientGone(int fd);
    void answer(int fd, const std::string& text);
    void handle(int fd, Request& request);
    int dial(int fd, Client& client, const std::vector<std::string_view>& fields, Request& request);
    int hangUp(int fd, const Client& client, Tunnel* tunnel);
    void startHangUp(Tunnel& tunnel);
    void reapChildren();
    void dialEnded(Tunnel& tunnel, int status);
    void tunnelEnded(Tunnel& tunnel);
    void restoreNetwork(Tunnel& tunnel);
    void checkDeadlines();
    int pollTimeout() const;
    std::optional<pid_t> readLinkPid(const std::string& entry) const;
    // Path of pppd's pid file for a link; with a run directory /r and entry work it is
    // /r/ppp-work.pid.
    std::string pidFilePath(const std::string& entry) const
    {
        return m_options.runDirectory + "/ppp-" + entry + ".pid";
    }
    Tunnel* findByEntry(std::string_view entry);
    Tunnel* findByHandle(std::uint64_t handle);
    void removeTunnel(const Tunnel& tunnel);
    // The random upper 32 bits from setUp keep handles of one run apart from another's, and the
    // counter fills the lower bits: a base of 2<<32 gives 8589934593 for the first dial.
    std::uint64_t nextHandle() { return m_handleBase | ++m_handleSequence; }

    ServiceOptions m_options;
    UniqueFd m_listen;
    UniqueFd m_signals;
    std::map<int, Client> m_clients;
    std::vector<std::unique_ptr<Tunnel>> m_tunnels;
    std::uint64_t m_handleBase = 0;
    std::uint64_t m_handleSequence = 0;
    // Set by the first stop signal: no more clients are accepted or dials started, and run()
    // returns once m_tunnels is empty.
    bool m_stopping = false;
};

bool DialService::setUp()
{
    // Detached pppd processes become our children, so their end (a dropped
    // tunnel) is seen at once and their exit status is ours to read.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Writes to a closed client must fail with EPIPE rather than end the service; answer also
    // passes MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, s);
    // The signals are blocked so they queue on the signalfd and are read in the poll loop instead
    // of interrupting it; the spawn in dial resets this mask for pppd.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    m_signals.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (m_signals.get() < 0)
        return false;

    std::uint32_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint32_t>(getpid());
    // Keeps 31 random bits in the upper half of every handle; if getrandom fails, the pid takes
    // their place.
    m_handleBase = static_cast<std::uint64_t>(random & 0x7fffffffu) << 32;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_options.socketPath.empty() || m_options.socketPath.size() >= sizeof address.sun_path) {
        Log("socket path unusable: %s", m_options.socketPath.c_str());
        return false;
    }
    std::memcpy(address.sun_path, m_options.socketPath.c_str(), m_options.socketPath.size());
    struct stat st {};
    // Only a leftover socket is removed; any other file at the path stops start-up rather than
    // being deleted.
    if (lstat(m_options.socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Log("%s exists and is not a socket", m_options.socketPath.c_str());
            return false;
        }
        unlink(m_options.socketPath.c_str());  // left by an earlier run
    }
    m_listen.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The socket is open to every local user (0666); each request is checked against the uid read
    // from SO_PEERCRED, not against the file mode.
    if (m_listen.get() < 0 ||
        bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(m_options.socketPath.c_str(), 0666) != 0 || listen(m_listen.get(), 16) != 0) {
        Log("cannot listen on %s: %s", m_options.socketPath.c_str(), std::strerror(errno));
        return false;
    }
    Log("listening on %s, pppd %s", m_options.socketPath.c_str(), m_options.pppdPath.c_str());
    return true;
}

int DialService::run()
{
    if (!setUp())
        return 1;
    for (;;) {
        // After a stop signal the loop keeps running until every tunnel has been reaped, so routes
        // and pid files are restored first.
        if (m_stopping && m_tunnels.empty())
            break;
        // The poll set is rebuilt each turn because clients and the listening state change between
        // turns.
        std::vector<pollfd> fds;
        fds.push_back({m_signals.get(), POLLIN, 0});
        if (!m_stopping)
            fds.push_back({m_listen.get(), POLLIN, 0});
        for (const auto& [fd, client] : m_clients)
            fds.push_back({fd, static_cast<short>(client.waiting ? POLLRDHUP : (POLLIN | POLLRDHUP)), 0});
        const int ready = poll(fds.data(), fds.size(), pollTimeout());
        if (ready < 0 && errno != EINTR)
            return 1;
        for (const pollfd& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == m_signals.get()) {
                signalfd_siginfo info{};
                // The signalfd is non-blocking, so this drains every queued signal; several
                // SIGCHLD may merge into one, which is why reapChildren loops on waitpid.
                while (read(m_signals.get(), &info, sizeof info) == sizeof info) {
                    if (info.ssi_signo != SIGCHLD && !m_stopping) {
                        Log("stopping; hanging up %zu tunnel(s)", m_tunnels.size());
                        m_stopping = true;
                        for (auto& tunnel : m_tunnels)
                            startHangUp(*tunnel);
                    }
                }
                reapChildren();
            } else if (p.fd == m_listen.get()) {
                acceptClient();
            } else if (m_clients.count(p.fd)) {
                const Client& client = m_clients.at(p.fd);
                if (!client.waiting && (p.revents & POLLIN))
                    readRequest(p.fd);
                else if (p.revents & (POLLHUP | POLLRDHUP | POLLERR))
                    clientGone(p.fd);
            }
        }
        // Runs after every wake-up, including the poll time-out that pollTimeout computed.
        checkDeadlines();
    }
    unlink(m_options.socketPath.c_str());
    return 0;
}

// Gives poll the milliseconds until the nearest deadline of a tunnel that is not Up, -1 (wait
// forever) when there is none, or 0 when one has passed. One is added because the cast truncates:
// 2.3 ms left gives 3, so poll does not wake just before the deadline and spin.
int DialService::pollTimeout() const
{
    if (m_tunnels.empty())
        return -1;
    const auto now = Clock::now();
    auto nearest = Clock::time_point::max();
    for (const auto& tunnel : m_tunnels)
        if (tunnel->state != TunnelState::Up)
            nearest = std::min(nearest, tunnel->deadline);
    if (nearest == Clock::time_point::max())
        return -1;
    if (nearest <= now)
        return 0;
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count() + 1);
}

void DialService::acceptClient()
{
    UniqueFd fd(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.get() < 0)
        return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // Returning here closes the accepted descriptor through UniqueFd.
    if (m_clients.size() >= MaxClients ||
        getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return;  // closed: the caller sees the service as unreachable
    Client client;
    client.uid = credentials.uid;
    client.fd = std::move(fd);
    // The key is read before the move into the map; the descriptor number is unchanged by the
    // move.
    const int key = client.fd.get();
    m_clients.emplace(key, std::move(client));
}

void DialService::readRequest(int fd)
{
    Request request;
    request.bytes.resize(MaxMessageBytes);
    iovec iov{request.bytes.data(), request.bytes.size()};
    // Room for up to eight passed descriptors; more set MSG_CTRUNC, and the request is refused as
    // truncated.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec, so pppd does not inherit them.
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Descriptors are collected before the length is checked, so that on a closed or failed read
    // they are still owned and closed.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            request.fds.emplace_back(received);
        }
    }
    // Zero bytes means the peer closed; an error other than EAGAIN or EINTR drops the client too.
    if (n <= 0) {
        clientGone(fd);
        return;
    }
    request.bytes.resize(static_cast<std::size_t>(n));
    request.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    handle(fd, request);
}

// Sends one reply message and makes the client readable again; if the send fails, the client is
// dropped, which can also start hang-ups through clientGone.
void DialService::answer(int fd, const std::string& text)
{
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    it->second.waiting = false;
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        clientGone(fd);
}

// Routes a request by its verb. SplitFields returns at least one field, so front() is defined even
// for an empty message, which falls through to InvalidParameter. Only dial may carry a descriptor.
// A hang-up that succeeds sends no reply here; its "0" comes from tunnelEnded.
void DialService::handle(int fd, Request& request)
{
    Client& client = m_clients.at(fd);
    if (request.truncated) {
        answer(fd, std::to_string(Error::InvalidParameter));
        return;
    }
    const std::vector<std::string_view> fields = SplitFields(request.bytes);
    const std::string_view verb = fields.front();
    if (verb == VerbDial) {
        const int code = dial(fd, client, fields, request);
        if (code != Error::Success)
            answer(fd, std::to_string(code) + " 0");
        // on success the answer follows when pppd has finished dialling
        return;
    }
    if (!request.fds.empty()) {
        answer(fd, std::to_string(Error::InvalidParameter));
        return;
    }
    if (verb == VerbHangUp && fields.size() == 2) {
        const std::optional<std::uint64_t> handle = ParseUnsigned(fields[1]);
        if (!handle) {
            answer(fd, std::to_string(Error::InvalidParameter));
            return;
        }
        const int code = hangUp(fd, client, findByHandle(*handle));
        if (code != Error::Success)
            answer(fd, std::to_string(code));
        return;
    }
    if (verb == VerbHangUpEntry && fields.size() == 2) {
        const int code = hangUp(fd, client, findByEntry(fields[1]));
        if (code != Error::Success)
            answer(fd, std::to_string(code));
        return;
    }
    if (verb == VerbState && fields.size() == 1) {
        std::string text = "0";
        for (const auto& tunnel : m_tunnels) {
            // Root sees every tunnel; any other uid sees only its own.
            if (client.uid != 0 && tunnel->owner != client.uid)
                continue;
            // A caller owning one up link named work gets "0", a newline, then "8589934593 work up
            // 1000".
            text += "\n" + std::to_string(tunnel->handle) + " " + tunnel->entry + " " +
                    StateName(tunnel->state) + " " + std::to_string(tunnel->owner);
        }
        answer(fd, text);
        return;
    }
    answer(fd, std::to_string(Error::InvalidParameter));
}

// Checks and starts one dial, returning Success once pppd was spawned; the "CODE HANDLE" answer is
// then sent by dialEnded. The checks run in a fixed order, so a malformed request is refused with
// InvalidParameter before the phonebook is read, and an unknown entry before any tunnel is looked
// up.
int DialService::dial(int fd, Client& client, const std::vector<std::string_view>& fields,
                      Request& request)
{
    if (fields.size() != 5 || request.fds.size() > 1)
        return Error::InvalidParameter;
    const std::string entryName(fields[1]);
    std::string_view number = fields[2];
    const std::string_view user = fields[3];
    const std::string_view password = fields[4];

    // Values that do not fit are refused whole, never shortened.
    if (Utf8Characters(entryName) >= EntryNameCapacity || Utf8Characters(number) >= NumberCapacity ||
        Utf8Characters(user) >= UserNameCapacity || Utf8Characters(password) >= PasswordCapacity ||
        user.size() > PppdNameMaxBytes || password.size() > PppdSecretMaxBytes)
        return Error::InvalidParameter;
    if (!IsCredentialText(user) || !IsCredentialText(password))
        return Error::InvalidParameter;
    // A missing phonebook descriptor is treated like an unreadable phonebook.
    if (!IsEntryName(entryName) || request.fds.empty())
        return Error::CannotFindPhonebookEntry;

    const std::optional<std::string> phonebook = ReadPhonebook(request.fds.front().get());
    PhonebookEntry entry;
    if (!phonebook || ReadPhonebookEntry(*phonebook, entryName, entry) != EntryReadResult::Found)
        return Error::CannotFindPhonebookEntry;
    // An empty number means the entry's own server; that value is checked against the capacity
    // again because it did not come from the request.
    if (number.empty())
        number = entry.phoneNumber;
    if (Utf8Characters(number) >= NumberCapacity)
        return Error::InvalidParameter;
    if (!IsServerAddress(number))
        return Error::ServerNameNotResolved;

    // One tunnel per entry: a second dial gets AlreadyDialling while the first is dialling, and
    // PortAlreadyOpen once it is up or hanging up.
    if (const Tunnel* existing = findByEntry(entryName))
        return existing->state == TunnelState::Dialling ? Error::AlreadyDialling : Error::PortAlreadyOpen;
    if (m_stopping || m_tunnels.size() >= MaxTunnels)
        return Error::DeviceInUse;

    auto tunnel = std::make_unique<Tunnel>();
    tunnel->handle = nextHandle();
    tunnel->entry = entryName;
    tunnel->owner = client.uid;
    // Snapshot taken before pppd runs, compared later in dialEnded and restoreNetwork.
    tunnel->routesBefore = ReadMainRoutes();

    // The password goes down a pipe that pppd reads to its end.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return Error::DeviceError;
    UniqueFd pipeWrite(pipeFds[1]);
    // The read end is moved to descriptor 10 or above, so it cannot already be descriptor 3 when
    // dup2 makes it PasswordFd in the child.
    UniqueFd pipeRead(fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10));
    close(pipeFds[0]);
    // The whole password is written before pppd starts; it is at most 255 bytes, so the write into
    // the empty pipe completes at once.
    if (pipeRead.get() < 0 ||
        write(pipeWrite.get(), password.data(), password.size()) != static_cast<ssize_t>(password.size()))
        return Error::DeviceError;
    // Closing the write end lets pppd reach end of file after the password.
    pipeWrite.reset();

    constexpr int PasswordFd = 3;
    const std::vector<std::string> words = PppdArguments(entry, entryName, number, user, PasswordFd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(m_options.pppdPath.c_str()));
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // pppd and the scripts it runs get only this fixed PATH, not the service's environment.
    char environmentPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {environmentPath, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input becomes /dev/null; standard output and error stay those of the service.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeRead.get(), PasswordFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child would otherwise inherit the blocked signals and the ignored SIGPIPE from setUp; an
    // empty mask and default handlers let SIGTERM from startHangUp reach pppd. SETSID gives pppd
    // its own session.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, m_options.pppdPath.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        Log("cannot start %s: %s", m_options.pppdPath.c_str(), std::strerror(spawned));
        return Error::DeviceError;
    }
    Log("uid %u dials %s (server %.*s), pppd %d", static_cast<unsigned>(client.uid), entryName.c_str(),
        static_cast<int>(number.size()), number.data(), static_cast<int>(pid));
    tunnel->launcher = pid;
    // The client stays waiting, so nothing more is read from it until dialEnded answers, and the
    // deadline bounds the dial to dialTimeoutSeconds.
    tunnel->dialCaller = fd;
    tunnel->deadline = Clock::now() + std::chrono::seconds(m_options.dialTimeoutSeconds);
    client.waiting = true;
    m_tunnels.push_back(std::move(tunnel));
    return Error::Success;
}

// Checks the tunnel and its owner, then parks the caller in hangUpCallers until the tunnel is
// reaped; root may hang up any tunnel. A repeated hang-up of the same tunnel adds another caller
// but sends no new signal.
int DialService::hangUp(int fd, const Client& client, Tunnel* tunnel)
{
    if (!tunnel)
        return Error::InvalidHandle;
    if (client.uid != 0 && client.uid != tunnel->owner)
        return Error::AccessDenied;
    Log("uid %u hangs up %s", static_cast<unsigned>(client.uid), tunnel->entry.c_str());
    m_clients.at(fd).waiting = true;
    tunnel->hangUpCallers.push_back(fd);
    startHangUp(*tunnel);
    return Error::Success;
}

// Moves a tunnel toward its end and may be called any number of times. A dialling tunnel signals
// its launcher once and keeps the earlier of its deadline and the grace period; an up tunnel
// signals its daemon and becomes HangingUp; a tunnel already hanging up is left alone.
void DialService::startHangUp(Tunnel& tunnel)
{
    switch (tunnel.state) {
    case TunnelState::Dialling:
        if (!tunnel.abandon) {
            tunnel.abandon = true;
            kill(tunnel.launcher, SIGTERM);
            tunnel.deadline = std::min(tunnel.deadline, Clock::now() + KillGrace);
        }
        break;
    case TunnelState::Up:
        tunnel.state = TunnelState::HangingUp;
        kill(tunnel.daemon, SIGTERM);
        tunnel.deadline = Clock::now() + KillGrace;
        break;
    case TunnelState::HangingUp:
        break;
    }
}

// Removes a departed client from every tunnel's callers. A dial whose caller left is hung up
// because no one holds its handle, while an up tunnel is kept.
void DialService::clientGone(int fd)
{
    for (auto& tunnel : m_tunnels) {
        auto& callers = tunnel->hangUpCallers;
        callers.erase(std::remove(callers.begin(), callers.end(), fd), callers.end());
        if (tunnel->dialCaller == fd) {
            // Nobody will learn the handle of this dial: do not leave it up.
            Log("caller of %s left while dialling; hanging up", tunnel->entry.c_str());
            tunnel->dialCaller = -1;
            startHangUp(*tunnel);
        }
    }
    m_clients.erase(fd);
}

// Works in two steps for each tunnel that is not Up. A dial past its deadline is marked timed out
// and sent SIGTERM with KillGrace more time. Any tunnel whose deadline passes after SIGTERM gets
// SIGKILL once, and its deadline moves to the far future so pollTimeout stops waking for it.
void DialService::checkDeadlines()
{
    const auto now = Clock::now();
    for (auto& tunnel : m_tunnels) {
        if (tunnel->state == TunnelState::Up || tunnel->deadline > now)
            continue;
        const pid_t pid = tunnel->state == TunnelState::Dialling ? tunnel->launcher : tunnel->daemon;
        if (tunnel->state == TunnelState::Dialling && !tunnel->abandon) {
            Log("dial of %s did not finish in time", tunnel->entry.c_str());
            tunnel->timedOut = true;
            tunnel->abandon = true;
            kill(pid, SIGTERM);
            tunnel->deadline = now + KillGrace;
        } else if (!tunnel->killSent) {
            tunnel->killSent = true;
            kill(pid, SIGKILL);
            tunnel->deadline = Clock::time_point::max();
        }
    }
}

// Reaps every exited child without blocking. As subreaper the service also collects orphaned
// descendants, and a pid that matches no tunnel is reaped and ignored. The launcher is looked for
// only in Dialling tunnels, the daemon only in the others.
void DialService::reapChildren()
{
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        for (auto& tunnel : m_tunnels) {
            if (tunnel->state == TunnelState::Dialling && tunnel->launcher == pid) {
                dialEnded(*tunnel, status);
                break;
            }
            if (tunnel->state != TunnelState::Dialling && tunnel->daemon == pid) {
                Log("%s is down", tunnel->entry.c_str());
                tunnelEnded(*tunnel);
                break;
            }
        }
    }
}

// Reads the pid pppd wrote for a link. O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps
// open from waiting on a FIFO. Only the first line is parsed; 0, 1 and values above INT_MAX are
// rejected.
std::optional<pid_t> DialService::readLinkPid(const std::string& entry) const
{
    UniqueFd fd(open(pidFilePath(entry).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    char buffer[64] = {};
    const ssize_t n = read(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const std::optional<std::uint64_t> pid = ParseUnsigned(text.substr(0, text.find('\n')));
    if (!pid || *pid < 2 || *pid > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Handles the exit of a dial's launching pppd and sends the dial's answer. Exit 0 with a pid file
// naming a child of this service makes the tunnel Up, and new length-32 routes outside the
// tunnel's interface are kept as serverRoutes. Exit 0 with an unusable pid file gives DeviceError;
// other exits map through timedOut, abandon, then DialErrorForPppdExit.
void DialService::dialEnded(Tunnel& tunnel, int status)
{
    const int caller = tunnel.dialCaller;
    tunnel.dialCaller = -1;
    tunnel.launcher = -1;
    int code = Error::Success;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // Linked up and detached: the detached pppd is now our child (we are
        // its subreaper); its pid is in the link's pid file.
        const std::optional<pid_t> daemon = readLinkPid(tunnel.entry);
        if (!daemon || ParentOf(*daemon) != getpid()) {
            Log("%s: pppd reported the link up but its pid file is unusable", tunnel.entry.c_str());
            code = Error::DeviceError;
        } else {
            tunnel.daemon = *daemon;
            tunnel.state = TunnelState::Up;
            // The entry name is looked up as an interface name; if_nametoindex gives 0 when no
            // interface has it.
            const int tunnelIndex = static_cast<int>(if_nametoindex(tunnel.entry.c_str()));
            for (const Ipv4Route& route : ReadMainRoutes()) {
                if (route.prefixLength != 32 || route.outInterface == tunnelIndex)
                    continue;
                const bool existed = std::any_of(tunnel.routesBefore.begin(), tunnel.routesBefore.end(),
                                                 [&](const Ipv4Route& r) { return r.sameAs(route); });
                if (!existed)
                    tunnel.serverRoutes.push_back(route);
            }
            // A hang-up or time-out that came while dialling still ends in an error answer; the
            // link that came up is then hung up and removed when its daemon is reaped.
            if (tunnel.abandon) {
                code = tunnel.timedOut ? Error::ServerNotResponding : Error::UserDisconnected;
                startHangUp(tunnel);
            } else {
                Log("%s is up (pppd %d)", tunnel.entry.c_str(), static_cast<int>(*daemon));
                if (caller >= 0)
                    answer(caller, "0 " + std::to_string(tunnel.handle));
                return;
            }
        }
    } else if (tunnel.timedOut) {
        code = Error::ServerNotResponding;
    } else if (tunnel.abandon) {
        code = Error::UserDisconnected;
    } else if (WIFEXITED(status)) {
        code = DialErrorForPppdExit(WEXITSTATUS(status));
    } else {
        code = Error::DeviceError;  // pppd died from a signal nobody sent it
    }
    Log("dial of %s failed: pppd status %d, error %d", tunnel.entry.c_str(),
        WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), code);
    if (caller >= 0)
        answer(caller, std::to_string(code) + " 0");
    // Only a tunnel that never came up is removed here; one that reached Up stays until its daemon
    // is reaped.
    if (tunnel.state == TunnelState::Dialling)
        tunnelEnded(tunnel);
}

// Undoes what a link may have left. It deletes recorded server routes that are still present and
// restores missing default routes whose interface still exists. It moves a resolv.conf backup
// named after the entry back over the real file. It removes the pid file only if it names this
// tunnel's pppd or a pid that kill(pid, 0) cannot reach.
void DialService::restoreNetwork(Tunnel& tunnel)
{
    // pppd puts the replaced default route back and Debian's ip-down scripts
    // the name servers; this covers a pppd that could not (killed, crashed)
    // and pptp's host route, which it never removes.
    const std::vector<Ipv4Route> now = ReadMainRoutes();
    auto present = [&now](const Ipv4Route& route) {
        return std::any_of(now.begin(), now.end(), [&](const Ipv4Route& r) { return r.sameAs(route); });
    };
    for (const Ipv4Route& route : tunnel.serverRoutes)
        if (present(route))
            DeleteRoute(route);
    for (const Ipv4Route& route : tunnel.routesBefore) {
        char name[IF_NAMESIZE];
        if (route.isDefault() && !present(route) && if_indextoname(static_cast<unsigned>(route.outInterface), name))
            AddRoute(route);
    }
    char real[PATH_MAX];
    // realpath follows a symbolic resolv.conf, so the backup is looked for beside the file it
    // points to.
    if (realpath(m_options.resolvConf.c_str(), real)) {
        const std::string backup = std::string(real) + ".pppd-backup." + tunnel.entry;
        struct stat st {};
        if (lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            rename(backup.c_str(), real);
    }
    const std::optional<pid_t> pid = readLinkPid(tunnel.entry);
    if (pid && (*pid == tunnel.daemon || *pid == tunnel.launcher || kill(*pid, 0) != 0))
        unlink(pidFilePath(tunnel.entry).c_str());
}

// The callers are taken out before removeTunnel destroys the tunnel and answered after it is gone,
// so a clientGone caused by a failed answer no longer sees this tunnel.
void DialService::tunnelEnded(Tunnel& tunnel)
{
    restoreNetwork(tunnel);
    const std::vector<int> callers = std::move(tunnel.hangUpCallers);
    tunnel.hangUpCallers.clear();
    removeTunnel(tunnel);
    for (int fd : callers)
        answer(fd, "0");
}

Tunnel* DialService::findByEntry(std::string_view entry)
{
    for (auto& tunnel : m_tunnels)
        if (tunnel->entry == entry)
            return tunnel.get();
    return nullptr;
}

Tunnel* DialService::findByHandle(std::uint64_t handle)
{
    for (auto& tunnel : m_tunnels)
        if (tunnel->handle == handle)
            return tunnel.get();
    return nullptr;
}

// Destroys the tunnel, so the reference passed in is invalid afterwards.
void DialService::removeTunnel(const Tunnel& tunnel)
{
    m_tunnels.erase(std::remove_if(m_tunnels.begin(), m_tunnels.end(),
                                   [&](const auto& t) { return t.get() == &tunnel; }),
                    m_tunnels.end());
}

}  // namespace

// Runs the service until a stop signal has hung up every tunnel; returns 1 if setup or poll fails,
// otherwise 0.
int RunDialService(const ServiceOptions& options)
{
    DialService service(options);
    return service.run();
}

}  // namespace tulgo::dialer

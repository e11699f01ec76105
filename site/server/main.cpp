// tulgo-site: the reference service web site.
//
//   tulgo-site serve --db PATH [--host ADDR] [--port N] [--version V]
//                    [--update-path /download/NAME] [--download-dir DIR]
//                    [--vpn-server HOST] [--live-seconds S]
//   tulgo-site account add ID PASSWORD --days N --ip A.B.C.D --db PATH
//   tulgo-site account passwd ID PASSWORD --db PATH
//   tulgo-site account days ID N --db PATH
//   tulgo-site account ip ID A.B.C.D --db PATH
//   tulgo-site account list --db PATH
//   tulgo-site account remove ID --db PATH
//
// A PASSWORD of "-" is read from the first line of standard input, so it
// need not appear in the process list.

#include "site/server/account_store.h"
#include "site/server/password_hash.h"
#include "site/server/site_pages.h"
#include "site/server/site_service.h"

#include <httplib.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tulgo::site {
namespace {

// Expiry is stored as Unix seconds, so days are turned into seconds. 36500 days adds at most
// 3,153,600,000 seconds to the current time.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMaxDays = 36500;
// 512 MiB (536,870,912 bytes), the largest file ServeDownload will read into memory.
constexpr off_t kMaxDownloadBytes = 512 * 1024 * 1024;

int Usage()
{
    std::cerr << "usage:\n"
                 "  tulgo-site serve --db PATH [--host ADDR] [--port N] [--version V] [--update-path PATH]\n"
                 "                   [--download-dir DIR] [--vpn-server HOST] [--live-seconds S]\n"
                 "  tulgo-site account add ID PASSWORD --days N --ip A.B.C.D --db PATH\n"
                 "  tulgo-site account passwd ID PASSWORD --db PATH\n"
                 "  tulgo-site account days ID N --db PATH\n"
                 "  tulgo-site account ip ID A.B.C.D --db PATH\n"
                 "  tulgo-site account list --db PATH\n"
                 "  tulgo-site account remove ID --db PATH\n"
                 "A PASSWORD of \"-\" is read from standard input.\n";
    // Status 2 is used for bad usage and bad values alike. A missing or duplicate account gives 1.
    return 2;
}

// Splits "--name value" options from positional words. Returns false on an
// option without its value or one that is not in `known`.
bool ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& known,
                    std::vector<std::string>& words, std::map<std::string, std::string>& options)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--" alone and single-dash words stay positional. The value is always the next word,
        // even if it starts with "--", and a repeated option keeps its last value:
        // {"add","bob","-","--days","30"} gives the words add, bob, - and days=30.
        if (a.size() > 2 && a.starts_with("--")) {
            const std::string name = a.substr(2);
            if (std::find(known.begin(), known.end(), name) == known.end() || i + 1 >= args.size()) {
                std::cerr << "tulgo-site: bad option " << a << "\n";
                return false;
            }
            options[name] = args[++i];
        } else {
            words.push_back(a);
        }
    }
    return true;
}

std::optional<std::int64_t> ParseNumber(const std::string& text, std::int64_t min, std::int64_t max)
{
    // At most 12 digits keeps the value below 10^12, far inside int64, so the loop cannot overflow
    // before the range check. Signs, spaces and an empty text are rejected.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::string PasswordArgument(const std::string& word)
{
    if (word != "-")
        return word;
    std::string line;
    std::getline(std::cin, line);
    // Drops a trailing carriage return so a password piped with CRLF line ends matches one typed
    // on the command line. Empty input yields an empty password, which callers reject.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

int RunAccountCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> w;
    std::map<std::string, std::string> o;
    if (!ParseArguments(args, {"db", "days", "ip"}, w, o) || w.empty() || !o.count("db"))
        return Usage();
    // The store is opened, and its file created, before the verb is checked, so even a rejected
    // verb touches the database.
    AccountStore store(o["db"]);
    const std::string& verb = w[0];

    // The count includes the verb, so "add ID PASSWORD" needs 3 words and "remove ID" needs 2.
    // w[1] is read only after the count is confirmed.
    auto requireId = [&](size_t count) -> bool {
        if (w.size() != count)
            return false;
        if (!IsValidAccountId(w[1])) {
            std::cerr << "tulgo-site: an ID is 1 to 64 printable ASCII characters without '#'\n";
            return false;
        }
        return true;
    };
    // Turns a store result into the exit status: 0 on a change, or 1 with a message naming the ID,
    // worded as a duplicate only for add.
    auto done = [&](bool changed) {
        if (!changed) {
            std::cerr << "tulgo-site: " << (verb == "add" ? "account exists: " : "no such account: ") << w[1] << "\n";
            return 1;
        }
        return 0;
    };
    auto badValue = [](const char* what) {
        std::cerr << "tulgo-site: bad " << what << "\n";
        return 2;
    };

    if (verb == "add") {
        if (!requireId(3) || !o.count("days") || !o.count("ip"))
            return Usage();
        const auto days = ParseNumber(o["days"], 0, kMaxDays);
        if (!days)
            return badValue("--days");
        if (!IsValidFixedIp(o["ip"]))
            return badValue("--ip");
        const std::string password = PasswordArgument(w[2]);
        if (password.empty())
            return badValue("password");
        // Zero days is allowed and gives an account that expires at once. 30 days sets the expiry
        // to now plus 2,592,000 seconds.
        return done(store.Add(Account{w[1], HashPassword(password), Now() + *days * kSecondsPerDay, o["ip"]}));
    }
    if (verb == "passwd") {
        if (!requireId(3))
            return Usage();
        const std::string password = PasswordArgument(w[2]);
        if (password.empty())
            return badValue("password");
        return done(store.SetPasswordRecord(w[1], HashPassword(password)));
    }
    if (verb == "days") {
        if (!requireId(3))
            return Usage();
        const auto days = ParseNumber(w[2], 0, kMaxDays);
        if (!days)
            return badValue("number of days");
        return done(store.SetExpiry(w[1], Now() + *days * kSecondsPerDay));
    }
    if (verb == "ip") {
        if (!requireId(3))
            return Usage();
        if (!IsValidFixedIp(w[2]))
            return badValue("IP address");
        return done(store.SetFixedIp(w[1], w[2]));
    }
    if (verb == "remove") {
        if (!requireId(2))
            return Usage();
        return done(store.Remove(w[1]));
    }
    if (verb == "list") {
        if (w.size() != 1)
            return Usage();
        const std::int64_t now = Now();
        for (const Account& a : store.List()) {
            // Prints the remaining seconds, clamped to 0 for expired accounts, then the IP,
            // separated by tabs. The password record never reaches the output.
            const std::int64_t remaining = std::max<std::int64_t>(0, a.expiresAt - now);
            std::cout << a.id << "\t" << remaining << "\t" << a.fixedIp << "\n";
        }
        return 0;
    }
    return Usage();
}

// A download name is one plain file name of the download folder.
bool IsPlainFileName(const std::string& name)
{
    // Any ".." substring is refused, not only whole ".." names, so "a..b" is rejected too. A slash
    // would reach another folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos && name.find("..") == std::string::npos;
}

void ServeDownload(const std::string& folder, const std::string& name, httplib::Response& res)
{
    struct stat info {};
    const std::string path = folder + "/" + name;
    // lstat does not follow symbolic links, so a link in the folder is not a regular file and gets
    // 404. Every name also gets 404 when no --download-dir was given.
    if (folder.empty() || !IsPlainFileName(name) || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size > kMaxDownloadBytes) {
        res.status = 404;
        res.set_content("error", "text/plain");
        return;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // Catches a file that could not be opened after the stat, for instance one removed in between.
    if (!file) {
        res.status = 404;
        res.set_content("error", "text/plain");
        return;
    }
    res.set_content(bytes.str(), "application/octet-stream");
}

int RunServe(const std::vector<std::string>& args)
{
    std::vector<std::string> w;
    std::map<std::string, std::string> o;
    if (!ParseArguments(args,
                        {"db", "host", "port", "version", "update-path", "download-dir", "vpn-server",
                         "live-seconds"},
                        w, o)
        || !w.empty() || !o.count("db"))
        return Usage();

    SiteConfig config;
    if (o.count("version"))
        config.version = o["version"];
    if (o.count("update-path"))
        config.updatePath = o["update-path"];
    if (o.count("vpn-server"))
        config.vpnServer = o["vpn-server"];
    if (o.count("live-seconds")) {
        const auto live = ParseNumber(o["live-seconds"], 1, 86400);
        if (!live) {
            std::cerr << "tulgo-site: bad --live-seconds\n";
            return 2;
        }
        config.liveSeconds = static_cast<int>(*live);
    }
    // Defaults to the loopback address. Port 0 asks for any free port, which is printed once
    // bound.
    const std::string host = o.count("host") ? o["host"] : "127.0.0.1";
    const auto port = ParseNumber(o.count("port") ? o["port"] : "0", 0, 65535);
    if (!port) {
        std::cerr << "tulgo-site: bad --port\n";
        return 2;
    }
    const std::string downloads = o.count("download-dir") ? o["download-dir"] : std::string();

    AccountStore store(o["db"]);
    SiteService service(store, config);

    // SIGINT and SIGTERM stop the server from a thread of its own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals are blocked before any thread starts, so the server's worker threads and the
    // stopper inherit the mask. The signals then stay pending for sigwait instead of ending the
    // process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    server.set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which would let a second site
    // listen on the same port and take half of the requests, splitting the
    // connection state between two processes. Address reuse only.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Ten-second read and write timeouts and a 64 KiB body limit bound what one connection can
    // hold.
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_payload_max_length(64 * 1024);

    auto text = [](httplib::Response& res, const std::string& body) { res.set_content(body, "text/plain"); };
    // The pattern matches the path "/app" or "/app/". The service gets the raw target, with its
    // query, and the peer address.
    server.Get("/app/?", [&](const httplib::Request& req, httplib::Response& res) {
        text(res, service.Answer(req.target, req.remote_addr));
    });
    server.Get("/bbs/register.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(RegisterPage()), "text/html; charset=utf-8");
    });
    server.Get("/bbs/password_lost.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(PasswordLostPage()), "text/html; charset=utf-8");
    });
    server.Get("/download/([^/]+)", [&](const httplib::Request& req, httplib::Response& res) {
        ServeDownload(downloads, req.matches[1].str(), res);
    });
    // Handlers are tried in registration order, so this catch-all must stay after the others.
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        text(res, "error");
    });
    // This httplib refuses a request target with more than one '?' before
    // any handler runs (400), but a scrambled command text or a user ID may
    // hold '?'. The request line has been read by then, so a GET of the
    // answer path is answered here from the raw target like any other.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [&](const httplib::Request& req, httplib::Response& res) {
            // Only a GET of the answer path with an HTTP/1.x request line is answered here, and
            // the response closes the connection after it.
            if (res.status == 400 && req.method == "GET" && req.target.starts_with("/app/?")
                && req.version.starts_with("HTTP/1.")) {
                res.status = 200;
                res.set_header("Connection", "close");
                text(res, service.Answer(req.target, req.remote_addr));
                return httplib::Server::HandlerResponse::Handled;
            }
            // Other errors keep their status and get the body "error" when nothing was written.
            if (res.body.empty())
                text(res, "error");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([&](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // An exception from a handler, such as a database error from the store, becomes a 500 with
        // the same plain body.
        res.status = 500;
        text(res, "error");
    });

    int bound = 0;
    // bind_to_any_port returns the chosen port or -1, and a fixed port is reported as itself on
    // success, so a non-positive value always means failure.
    if (*port == 0) {
        bound = server.bind_to_any_port(host);
    } else {
        bound = server.bind_to_port(host, static_cast<int>(*port)) ? static_cast<int>(*port) : -1;
    }
    if (bound <= 0) {
        std::cerr << "tulgo-site: cannot listen on " << host << ":" << *port << "\n";
        return 1;
    }
    std::cout << "listening " << host << ":" << bound << std::endl;

    std::thread stopper([&] {
        int signal = 0;
        // Returns once SIGINT or SIGTERM is pending. stop then makes listen_after_bind return in
        // the main thread.
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    const bool ok = server.listen_after_bind();
    // Wake the stopper when the server ended for another reason.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Joining before the return keeps the stopper's references to server and stopSignals valid.
    stopper.join();
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tulgo::site

int main(int argc, char** argv)
{
    // The first word selects the command and the rest goes to it. An exception, such as a database
    // that cannot be opened, ends with status 1, and an unknown command prints usage.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return tulgo::site::Usage();
    const std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "serve")
            return tulgo::site::RunServe(args);
        if (command == "account")
            return tulgo::site::RunAccountCommand(args);
    } catch (const std::exception& e) {
        std::cerr << "tulgo-site: " << e.what() << "\n";
        return 1;
    }
    return tulgo::site::Usage();
}

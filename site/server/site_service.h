#pragma once

#include "site/server/account_store.h"
#include "site/server/site_request.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tulgo::site {

struct SiteConfig {
    std::string version = "1.4";
    std::string updatePath = "/download/setup";
    std::string vpnServer = "127.0.0.1";
    int liveSeconds = 150;
};

// The site's answers to the seven requests, with the per-account connection
// state that makes "D", kick, kill and check behave as the service does.
//
// The client never says when it disconnects, so a granted connection counts
// as live while its last conn, kill, ping or check is younger than
// `liveSeconds`. Ending a live connection with kick or kill leaves a takeover
// notice for the address that held it; that holder's next check (within the
// live period) answers "1" and consumes the notice, every other check "0".
//
// Answers (fields as the client reads them):
//   version  "<version>,<update path>"
//   login    "N" wrong ID or password; "D" while live; else "Y,<remaining>,<ip>"
//   kick     "N,,,1" wrong ID or password; else ends the live connection,
//            "Y,<remaining>,<ip>,0"
//   conn     "N" wrong ID or password; "D" while live; expired:
//            "Y,0,<ip>,1," (nothing granted); else grants: "Y,<remaining>,<ip>,1,<vpn>"
//   kill     "N,,,1" wrong ID or password; else ends the live connection and
//            grants a new one: "Y,<remaining>,<ip>,0,<vpn>" (expired:
//            "Y,0,<ip>,0," and nothing granted)
//   ping     remaining seconds, "0" when expired or no such ID
//   check    "1" taken over since granted, "0" otherwise, "N" no such ID
//   anything else: "error"
class SiteService final {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<std::int64_t()>;  // Unix seconds

    SiteService(AccountStore& store, SiteConfig config, SteadyClock steady = {}, WallClock wall = {});

    // `remoteAddress` identifies the client that holds a connection.
    std::string Answer(std::string_view target, const std::string& remoteAddress);

private:
    struct Notice {
        std::string endedHolder;
        std::chrono::steady_clock::time_point at;
    };
    struct Connection {
        bool granted = false;  // granted and not ended by kick or kill
        std::string holder;
        std::chrono::steady_clock::time_point lastSeen{};
        std::vector<Notice> notices;
    };

    std::optional<Account> FindAccount(const std::string& id);
    std::string AnswerCommand(const SiteRequest& request, const std::string& remoteAddress);
    std::string AnswerPing(const std::string& id);
    std::string AnswerCheck(const std::string& id, const std::string& remoteAddress);

    // Called with m_stateMutex held.
    bool IsLive(const Connection& c, std::chrono::steady_clock::time_point now) const;
    void EndLive(Connection& c, std::chrono::steady_clock::time_point now);
    void DropOldNotices(Connection& c, std::chrono::steady_clock::time_point now) const;

    std::int64_t Remaining(const Account& account) const;

    AccountStore& m_store;
    SiteConfig m_config;
    SteadyClock m_steady;
    WallClock m_wall;
    std::mutex m_storeMutex;
    std::mutex m_stateMutex;
    std::map<std::string, Connection> m_connections;
};

}  // namespace tulgo::site

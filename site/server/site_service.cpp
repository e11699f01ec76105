/*
 * Turns each decoded site request into its text answer and keeps per-account connection state in
 * memory. Answer decodes the target and dispatches: version comes from the config, ping and check
 * need only the ID, and login, kick, conn and kill go through AnswerCommand, which also verifies
 * the password. m_storeMutex guards only the account lookup and m_stateMutex guards m_connections;
 * the password check runs with neither held. Liveness and takeover notices age on the steady
 * clock, while remaining time uses the wall clock.
 */
#include "site/server/site_service.h"

#include "site/server/password_hash.h"

#include <algorithm>
#include <ctime>

namespace tulgo::site {
namespace {

constexpr const char* kError = "error";

}  // namespace

// Empty clock functions fall back to the real clocks, so tests can pass their own and production
// passes none.
SiteService::SiteService(AccountStore& store, SiteConfig config, SteadyClock steady, WallClock wall)
    : m_store(store)
    , m_config(std::move(config))
    , m_steady(steady ? std::move(steady) : SteadyClock([] { return std::chrono::steady_clock::now(); }))
    , m_wall(wall ? std::move(wall) : WallClock([] { return static_cast<std::int64_t>(std::time(nullptr)); }))
{
}

std::string SiteService::Answer(std::string_view target, const std::string& remoteAddress)
{
    const SiteRequest request = DecodeRequest(target);
    switch (request.kind) {
    case RequestKind::Bad:
        return kError;
    case RequestKind::Version:
        return m_config.version + ',' + m_config.updatePath;
    case RequestKind::Ping:
        return AnswerPing(request.userId);
    case RequestKind::Check:
        return AnswerCheck(request.userId, remoteAddress);
    case RequestKind::Login:
    case RequestKind::Kick:
    case RequestKind::Conn:
    case RequestKind::Kill:
        return AnswerCommand(request, remoteAddress);
    }
    // Reached only for a value outside the enumerators, since every named kind returns inside the
    // switch.
    return kError;
}

std::optional<Account> SiteService::FindAccount(const std::string& id)
{
    // Malformed IDs are refused before the store lock is taken.
    if (!IsValidAccountId(id))
        return std::nullopt;
    std::lock_guard lock(m_storeMutex);
    return m_store.Find(id);
}

std::int64_t SiteService::Remaining(const Account& account) const
{
    // Clamped at zero: with expiresAt 1000, wall time 900 gives 100 and wall time 1200 gives 0
    // rather than -200.
    return std::max<std::int64_t>(0, account.expiresAt - m_wall());
}

bool SiteService::IsLive(const Connection& c, std::chrono::steady_clock::time_point now) const
{
    // Strictly less than: with liveSeconds 150, a grant last seen 149 s ago is live and one seen
    // exactly 150 s ago is not.
    return c.granted && now - c.lastSeen < std::chrono::seconds(m_config.liveSeconds);
}

void SiteService::EndLive(Connection& c, std::chrono::steady_clock::time_point now)
{
    if (IsLive(c, now)) {
        // One notice per address: its client learns of the takeover once.
        const auto same = std::find_if(c.notices.begin(), c.notices.end(),
                                       [&](const Notice& n) { return n.endedHolder == c.holder; });
        // An existing notice for the same address only has its time refreshed, which restarts its
        // lifetime instead of adding a duplicate.
        if (same != c.notices.end())
            same->at = now;
        else
            c.notices.push_back(Notice{c.holder, now});
    }
    c.granted = false;
}

void SiteService::DropOldNotices(Connection& c, std::chrono::steady_clock::time_point now) const
{
    const auto period = std::chrono::seconds(m_config.liveSeconds);
    std::erase_if(c.notices, [&](const Notice& n) { return now - n.at >= period; });
}

std::string SiteService::AnswerCommand(const SiteRequest& request, const std::string& remoteAddress)
{
    const bool clears = request.kind == RequestKind::Kick || request.kind == RequestKind::Kill;
    const std::optional<Account> account = FindAccount(request.userId);
    // The password is checked outside every lock: it is deliberately slow.
    if (!account || !VerifyPassword(request.password, account->passwordRecord))
        return clears ? "N,,,1" : "N";

    // Remaining and the head text are built before the state lock is taken, keeping that work
    // outside it.
    const std::int64_t remaining = Remaining(*account);
    const std::string head = "Y," + std::to_string(remaining) + ',' + account->fixedIp;
    const auto now = m_steady();
    std::lock_guard lock(m_stateMutex);
    // operator[] creates an empty, ungranted entry the first time an account is seen.
    Connection& c = m_connections[account->id];
    // Stale notices go first, so IsLive and EndLive see only notices still within the period.
    DropOldNotices(c, now);

    switch (request.kind) {
    case RequestKind::Login:
        return IsLive(c, now) ? "D" : head;
    case RequestKind::Kick:
        EndLive(c, now);
        return head + ",0";
    case RequestKind::Conn:
    case RequestKind::Kill: {
        if (request.kind == RequestKind::Conn && IsLive(c, now))
            return "D";
        if (request.kind == RequestKind::Kill)
            EndLive(c, now);
        const std::string clearResult = request.kind == RequestKind::Kill ? ",0," : ",1,";
        // For kill, the earlier EndLive stays in effect even when the account has expired and
        // nothing new is granted.
        if (remaining == 0)
            return head + clearResult;  // expired: nothing is granted
        c.granted = true;
        // The requesting address becomes the holder, so a later kick or kill leaves this address a
        // notice.
        c.holder = remoteAddress;
        c.lastSeen = now;
        return head + clearResult + m_config.vpnServer;
    }
    default:
        return kError;
    }
}

std::string SiteService::AnswerPing(const std::string& id)
{
    const std::optional<Account> account = FindAccount(id);
    if (!account)
        return "0";
    const auto now = m_steady();
    {
        std::lock_guard lock(m_stateMutex);
        const auto it = m_connections.find(account->id);
        // Ping refreshes an existing grant but never creates an entry, and it answers the
        // remaining time even when nothing is granted.
        if (it != m_connections.end() && it->second.granted)
            it->second.lastSeen = now;
    }
    return std::to_string(Remaining(*account));
}

std::string SiteService::AnswerCheck(const std::string& id, const std::string& remoteAddress)
{
    const std::optional<Account> account = FindAccount(id);
    if (!account)
        return "N";
    const auto now = m_steady();
    std::lock_guard lock(m_stateMutex);
    Connection& c = m_connections[account->id];
    DropOldNotices(c, now);
    const auto notice = std::find_if(c.notices.begin(), c.notices.end(),
                                     [&](const Notice& n) { return n.endedHolder == remoteAddress; });
    // Erasing the notice means this address sees "1" only once for each takeover.
    if (notice != c.notices.end()) {
        c.notices.erase(notice);
        return "1";
    }
    // A check from any address refreshes the grant, not only one from the holder.
    if (c.granted)
        c.lastSeen = now;
    return "0";
}

}  // namespace tulgo::site

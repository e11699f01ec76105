#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tulgo::site {

struct Account {
    std::string id;
    std::string passwordRecord;  // see password_hash.h
    std::int64_t expiresAt = 0;  // Unix seconds
    std::string fixedIp;         // dotted IPv4
};

// The site's accounts in one SQLite file. Every statement is parameterised.
// Not thread-safe by itself: the server serialises its calls.
class AccountStore final {
public:
    // Opens (and creates when missing) the database. Throws std::runtime_error.
    explicit AccountStore(const std::string& path);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Each returns false when the account does not exist (add: when it does).
    bool Add(const Account& account);
    bool SetPasswordRecord(const std::string& id, const std::string& record);
    bool SetExpiry(const std::string& id, std::int64_t expiresAt);
    bool SetFixedIp(const std::string& id, const std::string& ip);
    bool Remove(const std::string& id);

    std::optional<Account> Find(const std::string& id) const;
    std::vector<Account> List() const;

private:
    bool Change(const char* sql, const std::string& value, const std::string& id);
    sqlite3* m_db = nullptr;
};

// What the site accepts as an ID: 1 to 64 printable ASCII characters without
// '#' (a client could not send it: it would end the address). Space and '&'
// are allowed, the request format copes with them.
bool IsValidAccountId(const std::string& id);
// Dotted IPv4 address.
bool IsValidFixedIp(const std::string& ip);

}  // namespace tulgo::site

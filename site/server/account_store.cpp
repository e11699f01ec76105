/*
 * Keeps the site's accounts in one SQLite table and checks the text forms of IDs and IPv4
 * addresses. Each write method prepares one parameterised statement through Prepare, binds its
 * values, runs it with Step, and reports success by whether exactly one row changed. Find and List
 * read rows through ReadAccount, whose column order matches their SELECT lists. Statement owns
 * each prepared statement and finalizes it when the method returns or throws.
 */
#include "site/server/account_store.h"

#include <arpa/inet.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace tulgo::site {
namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
    return Statement(raw);
}

void BindText(sqlite3_stmt* s, int index, const std::string& text)
{
    // The explicit byte count keeps embedded NUL bytes, and SQLITE_TRANSIENT makes SQLite copy the
    // text, so the caller's string may go away before the step.
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int column)
{
    const auto* text = sqlite3_column_text(s, column);
    // A NULL column gives a null pointer and so an empty string. The byte count is read after the
    // text call, the order SQLite documents for getting the length of that text.
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

Account ReadAccount(sqlite3_stmt* s)
{
    return Account{ColumnText(s, 0), ColumnText(s, 1), sqlite3_column_int64(s, 2), ColumnText(s, 3)};
}

void Step(sqlite3* db, sqlite3_stmt* s)
{
    const int rc = sqlite3_step(s);
    // Both SQLITE_DONE and SQLITE_ROW count as success, so the write statements here, which end
    // with DONE, pass. Any other code, such as SQLITE_BUSY once the timeout runs out, throws.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
}

}  // namespace

AccountStore::AccountStore(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK) {
        // A failed open can still leave a handle holding the message, so the message is read
        // before closing. A null handle means SQLite could not allocate one.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    // The account command may change the file while the server runs.
    sqlite3_busy_timeout(m_db, 5000);
    char* error = nullptr;
    if (sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS accounts ("
                     " id TEXT PRIMARY KEY NOT NULL,"
                     " password TEXT NOT NULL,"
                     " expires_at INTEGER NOT NULL,"
                     " fixed_ip TEXT NOT NULL)",
                     nullptr, nullptr, &error)
        != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot prepare database " + path + ": " + message);
    }
}

AccountStore::~AccountStore()
{
    sqlite3_close(m_db);
}

bool AccountStore::Add(const Account& account)
{
    Statement s = Prepare(m_db,
                          "INSERT OR IGNORE INTO accounts (id, password, expires_at, fixed_ip) VALUES (?1, ?2, ?3, ?4)");
    BindText(s.get(), 1, account.id);
    BindText(s.get(), 2, account.passwordRecord);
    sqlite3_bind_int64(s.get(), 3, account.expiresAt);
    BindText(s.get(), 4, account.fixedIp);
    Step(m_db, s.get());
    // INSERT OR IGNORE skips a row whose id already exists as primary key and leaves
    // sqlite3_changes at 0, so adding an existing ID returns false instead of throwing.
    return sqlite3_changes(m_db) == 1;
}

// The SQL must use ?1 for the new value and ?2 for the ID. With id as primary key at most one row
// changes, so false means there is no such ID.
bool AccountStore::Change(const char* sql, const std::string& value, const std::string& id)
{
    Statement s = Prepare(m_db, sql);
    BindText(s.get(), 1, value);
    BindText(s.get(), 2, id);
    Step(m_db, s.get());
    return sqlite3_changes(m_db) == 1;
}

bool AccountStore::SetPasswordRecord(const std::string& id, const std::string& record)
{
    return Change("UPDATE accounts SET password = ?1 WHERE id = ?2", record, id);
}

bool AccountStore::SetFixedIp(const std::string& id, const std::string& ip)
{
    return Change("UPDATE accounts SET fixed_ip = ?1 WHERE id = ?2", ip, id);
}

bool AccountStore::SetExpiry(const std::string& id, std::int64_t expiresAt)
{
    Statement s = Prepare(m_db, "UPDATE accounts SET expires_at = ?1 WHERE id = ?2");
    sqlite3_bind_int64(s.get(), 1, expiresAt);
    BindText(s.get(), 2, id);
    Step(m_db, s.get());
    return sqlite3_changes(m_db) == 1;
}

bool AccountStore::Remove(const std::string& id)
{
    Statement s = Prepare(m_db, "DELETE FROM accounts WHERE id = ?1");
    BindText(s.get(), 1, id);
    Step(m_db, s.get());
    return sqlite3_changes(m_db) == 1;
}

std::optional<Account> AccountStore::Find(const std::string& id) const
{
    Statement s = Prepare(m_db, "SELECT id, password, expires_at, fixed_ip FROM accounts WHERE id = ?1");
    BindText(s.get(), 1, id);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW)
        return ReadAccount(s.get());
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(m_db));
    return std::nullopt;
}

std::vector<Account> AccountStore::List() const
{
    Statement s = Prepare(m_db, "SELECT id, password, expires_at, fixed_ip FROM accounts ORDER BY id");
    std::vector<Account> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        out.push_back(ReadAccount(s.get()));
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(m_db));
    return out;
}

bool IsValidAccountId(const std::string& id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (const char c : id) {
        // Rejects control characters, DEL and every non-ASCII byte whether char is signed or not:
        // a byte such as 0xC3 is negative when signed and above 126 when unsigned.
        if (c < 32 || c > 126 || c == '#')
            return false;
    }
    return true;
}

bool IsValidFixedIp(const std::string& ip)
{
    in_addr address{};
    return inet_pton(AF_INET, ip.c_str(), &address) == 1;
}

}  // namespace tulgo::site

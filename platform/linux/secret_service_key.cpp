/*
 * Keeps data-protection keys as lowercase hex text items in the Secret Service through libsecret,
 * found by a fixed schema and one purpose attribute. LookUpKeys uses only an existing session bus,
 * searches without unlocking, and decodes each unlocked item into a Key. It creates a new random
 * key in the unlocked default collection only when the search succeeded and found no item at all.
 * One Watchdog cancellable is shared by every blocking call in a lookup, so all of them share the
 * five-second budget. Key bytes in local buffers are cleansed after use.
 */
#include "platform/linux/secret_service_key.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace tulgo::secret_service {

namespace {

// How long the whole exchange with the Secret Service may take. A missing,
// hanging or prompting service must never hold the program up for longer.
constexpr auto kTimeLimit = std::chrono::seconds(5);

const SecretSchema kKeySchema = {
    "org.tulgo.DataProtectionKey",
    SECRET_SCHEMA_NONE,
    {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// Stored in the attribute table by pointer, not copied, so it must outlive every table Attributes
// returns.
constexpr const char* kPurpose = "password-protection";

// Only a session bus that is already there is used: with none, GLib would try
// to start one (autolaunch), which is not ours to do.
bool SessionBusAvailable()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/bus";
    return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels every call made with its cancellable once the time limit passes.
class Watchdog {
public:
    // m_thread is declared last, so it starts only after the cancellable, mutex, condition and
    // flag exist.
    Watchdog() : m_cancellable(g_cancellable_new()), m_thread([this] { run(); }) {}
    ~Watchdog()
    {
        {
            // m_done is set under the lock so the waiting thread cannot miss it; joining before
            // the unref keeps the thread from cancelling a freed cancellable.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    GCancellable* cancellable() const { return m_cancellable; }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        // The predicate guards against spurious wakes; wait_for returns false only when the time
        // runs out with m_done still false.
        if (!m_wake.wait_for(lock, kTimeLimit, [this] { return m_done; }))
            g_cancellable_cancel(m_cancellable);
    }

    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// Accepts only lowercase digits, matching what CreateKey writes; uppercase text makes the item
// unusable.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A key of N bytes needs exactly 2N characters; any other length or any non-hex digit rejects the
// item.
bool KeyFromHex(const char* text, gsize length, Key& key)
{
    if (!text || length != key.size() * 2)
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The keys and values are static strings and the table has no destroy functions, so unref frees
// only the table.
GHashTable* Attributes()
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
    return attributes;
}

bool CreateKey(SecretService* service, GCancellable* cancellable, Key& key)
{
    // Only an unlocked default keyring is used: unlocking or creating one
    // would prompt the user.
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
    g_clear_error(&error);
    // A missing default collection, an error, or a cancellation all give false.
    if (!collection)
        return false;
    bool ok = false;
    // Random bytes are drawn only for an unlocked collection.
    if (!secret_collection_get_locked(collection) && RAND_bytes(key.data(), static_cast<int>(key.size())) == 1) {
        static const char digits[] = "0123456789abcdef";
        // Two digits per byte plus a terminating NUL.
        char hex[sizeof(Key) * 2 + 1];
        for (std::size_t i = 0; i < key.size(); ++i) {
            hex[2 * i] = digits[key[i] >> 4];
            hex[2 * i + 1] = digits[key[i] & 15];
        }
        hex[sizeof hex - 1] = '\0';
        SecretValue* value = secret_value_new(hex, static_cast<gssize>(sizeof hex - 1), "text/plain");
        // Cleansed right after the value is built, so the stack buffer keeps no key text.
        OPENSSL_cleanse(hex, sizeof hex);
        GHashTable* attributes = Attributes();
        SecretItem* item = secret_item_create_sync(collection, &kKeySchema, attributes,
                                                   "tulgo data protection key", value,
                                                   SECRET_ITEM_CREATE_NONE, cancellable, &error);
        g_hash_table_unref(attributes);
        secret_value_unref(value);
        g_clear_error(&error);
        ok = item != nullptr;
        if (item)
            g_object_unref(item);
    }
    g_object_unref(collection);
    // On failure the key is zeroed, so the caller's slot never holds a key that was not stored.
    if (!ok)
        OPENSSL_cleanse(key.data(), key.size());
    return ok;
}

}  // namespace

std::vector<Key> LookUpKeys(bool createWhenMissing)
{
    std::vector<Key> keys;
    // With no bus the list is empty; ProtectForCurrentUser then falls back to the key file.
    if (!SessionBusAvailable())
        return keys;
    // Timing starts here, and the destructor on return stops the watchdog thread.
    Watchdog watchdog;
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, watchdog.cancellable(), &error);
    g_clear_error(&error);
    if (!service)
        return keys;

    // No SECRET_SEARCH_UNLOCK: a locked item stays locked rather than prompt.
    GHashTable* attributes = Attributes();
    GList* items = secret_service_search_sync(
        service, &kKeySchema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        watchdog.cancellable(), &error);
    g_hash_table_unref(attributes);
    // A failed or cancelled search blocks creation below, so an unreadable store does not get a
    // second key.
    const bool searched = error == nullptr;
    g_clear_error(&error);
    bool anyStored = false;
    for (GList* it = items; it; it = it->next) {
        // Set even for locked items, so a locked key also blocks creating a new one.
        anyStored = true;
        SecretItem* item = static_cast<SecretItem*>(it->data);
        SecretValue* value = secret_item_get_secret(item);
        if (!value)
            continue;  // locked
        gsize length = 0;
        const char* text = secret_value_get(value, &length);
        Key key {};
        if (KeyFromHex(text, length, key))
            keys.push_back(key);
        // Only the local copy is cleansed; the copy pushed into keys is left for the caller to
        // wipe.
        OPENSSL_cleanse(key.data(), key.size());
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);

    // A key that exists but is locked away is not replaced by a second one.
    if (keys.empty() && searched && !anyStored && createWhenMissing) {
        Key key {};
        if (CreateKey(service, watchdog.cancellable(), key))
            keys.push_back(key);
        OPENSSL_cleanse(key.data(), key.size());
    }
    g_object_unref(service);
    return keys;
}

}  // namespace tulgo::secret_service

#include "service/http_exchange.h"

#include "app/program_constants.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace tulgo {
namespace {

struct Transfer {
    std::array<char, kServiceReadLimit + 1> buffer{};  // always zero-terminated
    size_t received = 0;
    bool sawBody = false;
    bool announcedTooLong = false;  // stopped by us: error1
    bool readLimitReached = false;  // stopped by us: 255 bytes read
    bool headEnded = false;         // the blank line after the last header block arrived
};

bool AnnouncedTooLong(CURL* curl)
{
    curl_off_t announced = -1;
    return curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
        && announced > kServiceAnswerLimit;
}

struct WriteContext {
    CURL* curl;
    Transfer* transfer;
};

size_t OnBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* context = static_cast<WriteContext*>(userdata);
    Transfer& t = *context->transfer;
    const size_t bytes = size * count;
    if (!t.sawBody) {
        t.sawBody = true;
        // What the response says of its length decides before anything is used.
        if (AnnouncedTooLong(context->curl)) {
            t.announcedTooLong = true;
            return 0;  // aborts the transfer
        }
    }
    const size_t room = kServiceReadLimit - t.received;
    const size_t take = bytes < room ? bytes : room;
    std::memcpy(t.buffer.data() + t.received, data, take);
    t.received += take;
    if (take < bytes) {
        t.readLimitReached = true;
        return 0;  // no more than one buffer is ever read
    }
    return bytes;
}

// libcurl accepts a response whose head the server cut off before its blank
// line as if it were complete; such a response is a failed read, not an
// empty answer.
size_t OnHeader(char* data, size_t size, size_t count, void* userdata)
{
    auto* t = static_cast<Transfer*>(userdata);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/"))
        t->headEnded = false;  // a new block (after a redirect or a 1xx answer)
    else if (line == "\r\n" || line == "\n")
        t->headEnded = true;
    return bytes;
}

// libcurl cannot carry a raw space in a request line, so a space is sent as
// %20; a percent sign is sent as %25 so that the site can tell a space from a
// text that itself holds "%20" (a password whose scrambled form contains it).
// Everything else of the address goes exactly as given.
QByteArray WireAddress(const QString& url)
{
    QByteArray bytes = url.toUtf8();
    bytes.replace('%', "%25");
    bytes.replace(' ', "%20");
    return bytes;
}

void InitialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void SendServiceRequest(const QString& url, QString& answer)
{
    InitialiseCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return;

    Transfer transfer;
    WriteContext context{curl.get(), &transfer};
    const QByteArray address = WireAddress(url);
    const QByteArray agent = ApplicationName().toUtf8();
    const bool secure = address.startsWith("https:");

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // A redirect never takes a request that carries a password off TLS.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kServiceConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kServiceReceiveTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

    const CURLcode result = curl_easy_perform(c);

    if (transfer.announcedTooLong) {
        answer = QStringLiteral("error1");
        return;
    }
    const bool stoppedByUs = transfer.readLimitReached && result == CURLE_WRITE_ERROR;
    if ((result != CURLE_OK && !stoppedByUs) || !transfer.headEnded)
        return;  // not reached, or the transfer failed: the answer stays as it was
    if (!transfer.sawBody && AnnouncedTooLong(c)) {
        answer = QStringLiteral("error1");
        return;
    }
    if (transfer.received > static_cast<size_t>(kServiceAnswerLimit)) {
        answer = QStringLiteral("error2");
        return;
    }
    if (transfer.received == 0) {
        answer = QStringLiteral("error3");
        return;
    }
    QString text;
    for (const char* p = transfer.buffer.data(); *p != '\0'; ++p)
        text.append(QChar(static_cast<char16_t>(static_cast<qint16>(static_cast<signed char>(*p)))));
    answer = text;
}

}  // namespace tulgo

#include "app/installer_download.h"

#include "app/program_constants.h"
#include "app/session_state.h"
#include "platform/installer_verify.h"
#include "platform/paths.h"
#include "platform/shell.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tulgo {
namespace {

InstallerDownloadTimings& TimingStore()
{
    static InstallerDownloadTimings timings;
    return timings;
}

// Sleeps, but wakes at once on a stop request. False when stopped.
bool WaitFor(std::stop_token stop, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void InitialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl cannot carry a raw space in a request line; it goes as %20.
QByteArray WireAddress(const QString& url)
{
    QByteArray bytes = url.toUtf8();
    bytes.replace(' ', "%20");
    return bytes;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// One GET from the service site: agent ProductName, always direct (no proxy
// from the environment), certificates checked, redirects followed but never
// from https down to http.
EasyHandle NewTransfer(const QByteArray& address, const QByteArray& agent)
{
    EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return curl;
    const InstallerDownloadTimings& timings = DownloadTimings();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, address.startsWith("https:") ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timings.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timings.stallTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    return curl;
}

// The installer transfer, read by the copy loop a piece at a time. libcurl
// pushes data; this pulls it: the transfer is driven only while the reader
// wants bytes and is paused while an unread piece is held, so no more than one
// piece (at most CURL_MAX_WRITE_SIZE) is ever in memory.
class InstallerTransfer final : public InstallerByteSource {
public:
    InstallerTransfer(EasyHandle easy, std::stop_token stop)
        : m_easy(std::move(easy)), m_multi(curl_multi_init(), &curl_multi_cleanup), m_stop(std::move(stop))
    {
        curl_easy_setopt(m_easy.get(), CURLOPT_WRITEFUNCTION, &InstallerTransfer::OnBody);
        curl_easy_setopt(m_easy.get(), CURLOPT_WRITEDATA, this);
        m_added = m_multi && curl_multi_add_handle(m_multi.get(), m_easy.get()) == CURLM_OK;
        m_finished = !m_added;
    }
    ~InstallerTransfer() override
    {
        if (m_added)
            curl_multi_remove_handle(m_multi.get(), m_easy.get());
    }
    InstallerTransfer(const InstallerTransfer&) = delete;
    InstallerTransfer& operator=(const InstallerTransfer&) = delete;

    // Runs the transfer until the site answers (the first body bytes, or the
    // end of a response without any). False when no response came at all:
    // the site could not be reached, or the stop was requested.
    bool Open()
    {
        while (Held() == 0 && !m_finished && !m_stop.stop_requested())
            Drive();
        if (m_stop.stop_requested())
            return false;
        long status = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
        return Held() > 0 || status != 0;
    }

    // The length the site announced, -1 when it announced none.
    qint64 AnnouncedLength() const
    {
        curl_off_t length = -1;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            return -1;
        return length;
    }

    qint64 Read(char* buffer, qint64 capacity) override
    {
        while (Held() == 0 && !m_finished && !m_stop.stop_requested())
            Drive();
        const qint64 count = std::min<qint64>(capacity, Held());
        if (count <= 0)
            return 0;
        std::copy_n(m_piece.data() + m_readPos, count, buffer);
        m_readPos += static_cast<size_t>(count);
        return count;
    }

private:
    qint64 Held() const { return static_cast<qint64>(m_piece.size() - m_readPos); }

    static size_t OnBody(char* data, size_t size, size_t count, void* userdata)
    {
        auto* self = static_cast<InstallerTransfer*>(userdata);
        if (self->Held() > 0) {
            // libcurl keeps the piece and offers it again after the resume.
            self->m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self->m_piece.assign(data, data + size * count);
        self->m_readPos = 0;
        return size * count;
    }

    // One round of the transfer: resume it if it waits for us, let libcurl
    // work, note its end, and wait up to 100 ms for the socket when nothing
    // arrived (short, so a stop request is seen soon).
    void Drive()
    {
        if (m_paused) {
            m_paused = false;
            curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);  // may deliver a piece at once
        }
        int running = 0;
        curl_multi_perform(m_multi.get(), &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get())
                m_finished = true;
        }
        if (!m_finished && Held() == 0 && !m_paused)
            curl_multi_poll(m_multi.get(), nullptr, 0, 100, nullptr);
    }

    EasyHandle m_easy;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> m_multi;
    std::stop_token m_stop;
    std::vector<char> m_piece;
    size_t m_readPos = 0;
    bool m_added = false;
    bool m_paused = false;
    bool m_finished = false;
};

// The detached signature: exactly one signature's bytes from a 200 answer, or
// nothing.
QByteArray FetchSignature(const QByteArray& address, const QByteArray& agent, std::stop_token stop)
{
    EasyHandle curl = NewTransfer(address, agent);
    if (!curl)
        return {};
    // A stop request aborts the transfer (libcurl asks at least once a second).
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION,
                     +[](void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                         return static_cast<std::stop_token*>(userdata)->stop_requested() ? 1 : 0;
                     });
    struct Body {
        QByteArray bytes;
        bool tooLong = false;
    } body;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t size, size_t count, void* userdata) -> size_t {
                         auto* b = static_cast<Body*>(userdata);
                         if (b->bytes.size() + qsizetype(size * count) > kEd25519SignatureSize) {
                             b->tooLong = true;
                             return 0;
                         }
                         b->bytes.append(data, qsizetype(size * count));
                         return size * count;
                     });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200 || body.tooLong || body.bytes.size() != kEd25519SignatureSize)
        return {};
    return body.bytes;
}

// A fresh file readable and writable by the user only; an earlier one of the
// same name is replaced.
bool CreatePrivateFile(QFile& file)
{
    QFile::remove(file.fileName());
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
}

int Percent(qint64 received, qint64 announced)
{
    if (announced <= 0)
        return -1;
    return static_cast<int>(std::clamp<qint64>(received * 100 / announced, 0, 100));
}

// Steps of the download proper. Returns false when a stop request ended it.
bool DownloadInstaller(std::stop_token stop, const QString& installerPath, const InstallerDownloadHooks& hooks)
{
    const QByteArray address = WireAddress(Constants().ServiceBaseUrl + Session().UpdateDownloadPath);
    const QByteArray agent = Constants().ProductName.toUtf8();
    InitialiseCurlOnce();

    EasyHandle session = NewTransfer(address, agent);
    if (!session)
        return true;  // no session: the folder's installer is checked as it is
    InstallerTransfer transfer(std::move(session), stop);
    if (!transfer.Open())
        return !stop.stop_requested();  // the site gave no answer at all

    QFile file(installerPath);
    if (!CreatePrivateFile(file))
        return true;
    // The new installer never pairs with an older signature.
    QFile::remove(InstallerSignaturePath(installerPath));

    const qint64 announced = transfer.AnnouncedLength();
    int shown = Percent(0, announced);
    if (hooks.progress)
        hooks.progress(shown);
    CopyInstallerBody(transfer, file, [&](qint64 received) {
        const int percent = Percent(received, announced);
        if (percent != shown && hooks.progress) {
            shown = percent;
            hooks.progress(percent);
        }
    });
    file.close();

    const QByteArray signature =
        stop.stop_requested() ? QByteArray() : FetchSignature(address + ".sig", agent, stop);
    if (stop.stop_requested()) {
        // Stopped before the check: what we wrote is dropped, never kept
        // half-checked for a later run.
        QFile::remove(installerPath);
        return false;
    }
    if (!signature.isEmpty()) {
        QFile signatureFile(InstallerSignaturePath(installerPath));
        if (CreatePrivateFile(signatureFile))
            signatureFile.write(signature);
    }
    return true;
}

bool StartInstaller(const QString& installerPath)
{
    return StartProgramDetached(installerPath);
}

}  // namespace

const InstallerDownloadTimings& DownloadTimings()
{
    return TimingStore();
}

void ReplaceDownloadTimingsForTesting(const InstallerDownloadTimings& timings)
{
    TimingStore() = timings;
}

QString InstallerFilePath()
{
    const QString folder = UserTempFolder();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1String(kInstallerFileName);
}

QString FormatDownloadPercent(int percent)
{
    return QString::asprintf("%d %%", percent);
}

qint64 CopyInstallerBody(InstallerByteSource& source, QIODevice& file,
                         const std::function<void(qint64 received)>& afterChunk)
{
    std::array<char, kInstallerReadSize> buffer;
    qint64 received = 0;
    int emptyReads = 0;
    while (emptyReads < kInstallerEmptyReadLimit) {
        const qint64 count = source.Read(buffer.data(), kInstallerReadSize);
        if (count <= 0) {
            ++emptyReads;
            continue;
        }
        file.write(buffer.data(), count);
        received += count;
        if (afterChunk)
            afterChunk(received);
    }
    return received;
}

void InstallerDownloadWorker(std::stop_token stop, const InstallerDownloadHooks& hooks)
{
    const QString installerPath = InstallerFilePath();
    if (!WaitFor(stop, DownloadTimings().startDelay))
        return;
    if (!installerPath.isEmpty()) {
        if (!DownloadInstaller(stop, installerPath, hooks))
            return;

        if (VerifyInstaller(installerPath)) {
            // The run bit goes on our private copy only, after the check.
            QFile::setPermissions(installerPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            if (hooks.launch)
                hooks.launch(installerPath);
            else
                StartInstaller(installerPath);
        } else {
            QFile::remove(installerPath);
            QFile::remove(InstallerSignaturePath(installerPath));
        }
    }
    WaitFor(stop, DownloadTimings().launchDelay);
    if (hooks.endProcess)
        hooks.endProcess();
}

}  // namespace tulgo

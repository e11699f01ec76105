#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <stop_token>

class QIODevice;

namespace tulgo {

// File name of the downloaded installer in the user's private temporary
// folder. It is started as a program, so any self-extracting or script
// installer will do; its detached signature sits beside it with ".sig".
inline constexpr char kInstallerFileName[] = "setup.run";

// The transfer reads at most this many bytes at a time.
inline constexpr qint64 kInstallerReadSize = 1024;
// The copy ends at the tenth read that delivers nothing, counted over the
// whole copy, not only in a row.
inline constexpr int kInstallerEmptyReadLimit = 10;

// Waits and limits of the update. Tests scale them down.
struct InstallerDownloadTimings {
    std::chrono::milliseconds startDelay{500};   // before the download starts
    std::chrono::milliseconds launchDelay{50};   // after the launch, before the end
    long connectTimeoutSeconds = 60;
    long stallTimeoutSeconds = 30;               // a transfer that receives nothing this long fails
};

const InstallerDownloadTimings& DownloadTimings();
void ReplaceDownloadTimingsForTesting(const InstallerDownloadTimings& timings);

// The installer's path: UserTempFolder() + kInstallerFileName; empty when the
// user has no private temporary folder (nothing is then downloaded or run).
QString InstallerFilePath();

// "%d %%" of a whole percentage.
QString FormatDownloadPercent(int percent);

// Where the installer's bytes come from. Read delivers up to `capacity`
// bytes; 0 means none this time (at the end of the data, on a failure, or
// when the download is being stopped).
class InstallerByteSource {
public:
    virtual ~InstallerByteSource() = default;
    virtual qint64 Read(char* buffer, qint64 capacity) = 0;
};

// The copy loop: reads kInstallerReadSize bytes at a time into a buffer on the
// stack and appends what each read delivers to `file`, until the
// kInstallerEmptyReadLimit-th empty read. `afterChunk` gets the running total
// after each non-empty read. Returns the number of bytes appended.
qint64 CopyInstallerBody(InstallerByteSource& source, QIODevice& file,
                         const std::function<void(qint64 received)>& afterChunk = {});

// What the window gives the worker. All three are called on the worker's
// thread.
struct InstallerDownloadHooks {
    // The whole percentage of the announced length received so far, or -1
    // when the site announced no length. Called when the transfer opens and
    // whenever the figure changes.
    std::function<void(int percent)> progress;
    // Starts the verified installer; default: a detached program start.
    std::function<bool(const QString& installerPath)> launch;
    // The last step: the process is to end with exit code 0.
    std::function<void()> endProcess;
};

// Downloads the installer named by Session().UpdateDownloadPath from the
// service site (signature from the same address + ".sig"), verifies it, runs
// it when it verifies and deletes it (with its signature) when it does not,
// then calls hooks.endProcess. When no download could be started, whatever
// installer the folder already holds goes through the same check. A stop
// request ends the worker at once without any launch or end request, and
// drops a half-written installer.
void InstallerDownloadWorker(std::stop_token stop, const InstallerDownloadHooks& hooks);

}  // namespace tulgo

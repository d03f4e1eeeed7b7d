// The worker procedure of a download: local or network source checks, the transfer and its one report.
#include "download/Downloader.h"
#include "download/DownloadWorker.h"
#include "download/PartialDownload.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "platform/EventLog.h"
#include "platform/FileRetry.h"
#include "platform/FileSystem.h"
#include "platform/Probe.h"
#include "platform/Proxy.h"
#include "platform/TransferHeaders.h"
#include "platform/UrlTransfer.h"

#include <cctype>
#include <chrono>
#include <thread>

namespace {

const char kLocalPrefix[] = "file://";
constexpr size_t kLocalPrefixLength = 7;

// A cut transfer that made progress is tried again this often, after a pause that doubles.
constexpr int kRetries = 3;
constexpr int kRetryPauseMs = 500;

bool CancelWaiting() { return PeekWorkerMessage(WM_DOWNLOAD_CANCEL); }

// The progress of one transfer, and whether it was heard of at all: one that could not make its
// file never reached the server.
struct TransferRelay {
    const DownloadJob& job;
    bool heard = false;
};

bool RelayFromTransfer(void* context, uint32_t bytesDone, uint32_t bytesTotal, uint32_t statusCode,
                       const std::string& statusText) {
    auto* relay = static_cast<TransferRelay*>(context);
    relay->heard = true;
    return RelayProgress(relay->job.notifyWindow, bytesDone, bytesTotal, statusCode, statusText);
}

// The message reaches a status line and JSON: an address in it keeps no password.
void SetOutcome(DownloadResult& result, int32_t code, const std::string& message) {
    result.code = code;
    result.message = WithoutPasswords(message);
}

// The outcome of a status that ends a download before its bytes: true when it does not.
bool StatusAllows(const DownloadJob& job, DownloadResult& result, int status) {
    if (status == kCertificateRefused) {
        SetOutcome(result, DOWNLOAD_FAILED, "The server's certificate was refused.");
        return false;
    }
    if (status < 0) {
        SetOutcome(result, DOWNLOAD_FAILED, "Internal WinInet error.");
        return false;
    }
    if (status > 299 && status != 304) {
        LogEvent("HTTP status " + std::to_string(status) + " for " + job.url);
        SetOutcome(result, DOWNLOAD_NOT_FOUND, "Error retreiving URL: " + job.url);
        return false;
    }
    return true;
}

// Checks of a network source; false when the outcome is already decided. Only the server is
// probed: the transfer's own answer gives the status, so no request is sent twice.
bool CheckServer(const DownloadJob& job, DownloadResult& result) {
    std::string host;
    int port = 0;
    // Only http and https answer with a status that the check below can read.
    if (!UrlServer(job.url, host, port)) {
        SetOutcome(result, DOWNLOAD_FAILED, "Unsupported address: " + job.url);
        return false;
    }
    // Through a proxy the transfer connects to the proxy, and so does the test.
    std::string proxyHost;
    int proxyPort = 0;
    if (ProxyForUrl(job.url, proxyHost, proxyPort)) {
        LogEvent("download " + job.url + " goes through the proxy " + proxyHost + ":" + std::to_string(proxyPort));
        host = proxyHost;
        port = proxyPort;
    }
    if (!ProbeServer(host, port, kProbeLimitMs)) {
        LogEvent("no connection to " + host + ":" + std::to_string(port) + " for " + job.url);
        SetOutcome(result, DOWNLOAD_NO_SERVER, "Could not connect to server.");
        return false;
    }
    return !IsCancelRequested(result);
}

// Waits before a retry, watching for the cancel request; false when it came.
bool PauseBeforeRetry(int attempt) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryPauseMs << attempt);
    while (std::chrono::steady_clock::now() < until) {
        if (CancelWaiting()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !CancelWaiting();
}

// How long a download waits for the partial that another one holds: a cancelled download of
// the same file ends its transfer within a moment.
constexpr int kClaimWaitMs = 3000;

// Everything up to the report; result holds the outcome afterwards.
void RunJob(DownloadJob& job, DownloadResult& result) {
    const bool local = job.url.compare(0, kLocalPrefixLength, kLocalPrefix) == 0;
    // A resumable download's bytes arrive in the partial of its file (KeptPartialName), claimed
    // for it alone, and stay there when it ends early, however it ends. Any other download's
    // arrive under a name of its own, made new. Either takes the file's name once the bytes are
    // whole: a cut, failed or cancelled transfer never leaves a file under it, and a link planted
    // at the name is replaced, never written through.
    TransferRequest resume;
    PartialClaim partial;
    const bool resumable =
            job.resumable && !local &&
            partial.Claim(job.url, job.localPath, job.bounds.maxBytes, resume, CancelWaiting, kClaimWaitMs);
    const std::string arriving = resumable ? partial.Path() : PartialName(job.localPath);
    CopyValidators copy;
    if (job.revalidate && !local && ReadCopyValidators(job.localPath, job.url, copy, job.sealKey)) {
        resume.ifNoneMatch = copy.etag;
        resume.ifModifiedSince = copy.lastModified;
    }
    bool notModified = false;
    resume.acceptGzip = job.compressed && !job.resumable;
    // What is left of the arriving bytes when the run ends without the whole file.
    auto leave = [&] {
        if (resumable)
            partial.Leave();
        else
            RemoveFile(arriving);
    };
    if (local) {
        // A device or a pipe never ends: only plain files are copied.
        if (!job.allowLocal) {
            SetOutcome(result, DOWNLOAD_FAILED, "Unsupported address: " + job.url);
            return;
        }
        if (!IsRegularFile(job.url.substr(kLocalPrefixLength))) {
            SetOutcome(result, DOWNLOAD_NOT_FOUND, "Couldn't find file on disk: " + job.url);
            return;
        }
    } else if (!CheckServer(job, result)) {
        leave();
        return;
    }
    if (IsCancelRequested(result)) {
        leave();
        return;
    }
    // Hashed as the bytes are written: the file is opened once and never rewound, so what the
    // hash saw is the file. A resume feeds the kept bytes first, from the file itself.
    Sha256 hash;
    uint64_t observed = 0;
    IDownloadFollower* follower = job.follower.get();
    const bool digest = job.digest;
    TransferObserver observer = [&hash, &observed, &follower, digest](const void* data, size_t size) {
        if (digest) hash.Update(data, size);
        if (follower) follower->Bytes(data, size);
        observed += size;
    };
    // The file starts over from byte 0: what was seen of it counts no more. The follower cannot
    // take bytes back; it ends, and whoever reads the file reads it anew.
    auto startOver = [&] {
        if (observed == 0) return;
        hash.FinalHex();   // starts the hash over
        observed = 0;
        if (job.follower) {
            job.follower->End(false);
            job.follower.reset();
            follower = nullptr;
        }
    };
    bool transferred = false;
    TransferAnswer answer;
    TransferRelay relay{job};
    for (int attempt = 0;; ++attempt) {
        answer = TransferAnswer();
        resume.observed = observed;
        // The record is written before the first byte: a killed updater leaves both, and the next
        // run resumes. Without a validator nothing can resume, and no record stays.
        resume.answered = [&](const TransferAnswer& told) {
            if (told.start < observed) {
                LogEvent("download " + job.url + ": the server sends the whole file; starts over");
                startOver();
            }
            if (resumable) partial.Answered(told);
            return true;
        };
        const uint64_t before = observed;
        transferred =
                TransferUrlToFile(job.url, arriving, RelayFromTransfer, &relay, job.bounds, observer, resume, answer);
        notModified = transferred && answer.status == 304 && IsConditional(resume);
        if (transferred && job.revalidate) copy = CopyValidators{job.url, answer.etag, answer.lastModified};
        if (transferred || !resumable || attempt >= kRetries || CancelWaiting()) break;
        PartialRecord record;
        if (answer.startOver && observed == before) {
            // The server would not continue the kept part (416, or a part of another file): the
            // whole file, at once.
            LogEvent("download " + job.url + ": the kept part is refused (" + std::to_string(answer.status) +
                     "); starts over");
            startOver();
            if (!partial.Restart(resume)) break;
            continue;
        }
        if (observed > before && ReadPartialRecord(arriving, record)) {
            resume.resumeFrom = observed;
            resume.validator = record.validator;
        } else {
            break;   // no progress, or nothing to resume with: today's failure
        }
        LogEvent("download " + job.url + ": cut after " + std::to_string(observed) + " bytes; retry " +
                 std::to_string(attempt + 1));
        if (!PauseBeforeRetry(attempt)) break;
    }
    if (notModified) {
        // The copy on hand is the file: it stays as it is, and is read as if it had just come.
        RemoveFile(arriving);
        LogEvent("download " + job.url + ": not modified, the copy at " + job.localPath + " stands");
        SetOutcome(result, DOWNLOAD_OK, "");
        result.notModified = true;
        return;
    }
    if (job.revalidate) RemoveCopyValidators(job.localPath);
    if (transferred) {
        SysResult placed;
        if (resumable) {
            // Another updater may be reading the file of that name (the catalog copy two updaters
            // share): Windows will not replace a file while it is open, and lets go once it is read.
            placed = partial.Place(job.localPath, RenamePatiently);
        } else {
            RemoveFile(PartialRecordName(arriving));
            placed = RenamePatiently(arriving, job.localPath);
            if (!placed) RemoveFile(arriving);
        }
        if (!placed) LogEvent("download " + job.url + ": " + placed.Text());
        transferred = static_cast<bool>(placed);
    } else {
        leave();
    }
    // A cancelled worker leaves the file's name alone: a new download may already have placed it.
    if (IsCancelRequested(result)) return;
    // No status was asked first (a second request would cost what the server sends it before it
    // is let go, a whole list's read-ahead): the transfer's answer tells the same. A transfer
    // that got no answer at all fails as a status request that failed; one whose file could not
    // be made never asked. A file already at the name stays as it was: the outcome tells it is
    // not the one asked for.
    const bool unanswered = answer.status == 0 && (job.resumable || relay.heard);
    if (!transferred && (job.resumable || !local) && observed == 0 &&
        (unanswered || answer.status == kCertificateRefused || answer.status > 299) &&
        !StatusAllows(job, result, answer.status == 0 ? -1 : answer.status))
        return;
    // The fixed text hides the cause; the transfer has logged it.
    if (!transferred) {
        SetOutcome(result, DOWNLOAD_FAILED, "User canceled download.");
        return;
    }
    SetOutcome(result, DOWNLOAD_OK, "");
    if (job.revalidate) WriteCopyValidators(job.localPath, copy, job.sealKey);
    if (job.digest) {
        result.bytes = hash.Count();
        result.sha256 = hash.FinalHex();
    }
}

}   // namespace

bool IsCancelRequested(DownloadResult& result) {
    if (!CancelWaiting()) return false;
    result.code = DOWNLOAD_CANCELLED;
    return true;
}

bool ProbeServer(const std::string& host, int port, int limitMs) {
    if (CancelWaiting()) return false;
    return ConnectWithin(host, port, limitMs, CancelWaiting) && !CancelWaiting();
}

bool UrlServer(const std::string& url, std::string& host, int& port) {
    size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    std::string scheme = url.substr(0, sep);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http")
        port = 80;
    else if (scheme == "https")
        port = 443;
    else
        return false;
    UrlAuthority parts;
    if (!SplitUrlAuthority(url, sep + 3, parts)) return false;
    host = parts.host;
    const std::string& portText = parts.port;
    if (host.empty()) return false;
    if (!portText.empty()) {
        if (portText.size() > 5) return false;
        for (char c : portText)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        port = std::stoi(portText);
        if (port <= 0 || port > 65535) return false;
    }
    return true;
}

bool RelayProgress(NotifyHandle notifyWindow, uint32_t bytesDone, uint32_t bytesTotal, uint32_t statusCode,
                   const std::string& statusText) {
    if (CancelWaiting()) return false;
    if (!notifyWindow) return true;
    DownloadProgress progress;
    progress.worker = CurrentWorkerThread();
    progress.bytesDone = bytesDone;
    progress.bytesTotal = bytesTotal;
    progress.statusCode = statusCode;
    progress.statusText = statusText;
    SendNotify(notifyWindow, WM_DOWNLOAD_PROGRESS, &progress);
    return true;
}

unsigned DownloadThreadProc(void* argument) {
    auto* job = static_cast<DownloadJob*>(argument);
    DownloadResult result;
    result.worker = CurrentWorkerThread();
    LogEvent("download " + job->url + " to " + job->localPath);
    RunJob(*job, result);
    result.localPath = job->localPath;
    // Before the report: whoever hears it may use what the follower made of the bytes.
    if (job->follower) job->follower->End(result.code == DOWNLOAD_OK);
    LogEvent("download " + job->url + " ended: code " + std::to_string(result.code) +
             (result.message.empty() ? std::string() : ", " + result.message));
    // A cancelled download has been reported by Cancel already; its worker sends nothing more.
    if (result.code != DOWNLOAD_CANCELLED && !IsCancelRequested(result))
        SendNotify(job->notifyWindow, WM_DOWNLOAD_DONE, &result);
    PostNotifyClose(job->notifyWindow);
    delete job;
    return 0;
}

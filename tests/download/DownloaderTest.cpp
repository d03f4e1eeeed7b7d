// Downloader against the tests' nginx: outcomes, progress, cancellation, restarts and teardown.
#include "download/DownloadWait.h"
#include "download/DownloadWorker.h"
#include "crypto/Sha256.h"
#include "download/Downloader.h"
#include "platform/FileSystem.h"
#include "platform/UrlTransfer.h"
#include "tests/download/DownloadListenerLog.h"
#include "tests/download/TestSockets.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A file below the server's root, served at HttpUrl(name) and, throttled, at HttpUrl("slow/" + name).
std::string Serve(const std::string& name, const std::string& bytes) {
    WriteFileBytes(HttpRoot() + name, bytes);
    return name;
}

class DownloaderTest : public TempDirTest {
protected:
    void SetUp() override {
        if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    }
    DownloadListenerLog log;
};

TEST_F(DownloaderTest, TransfersAFileWithOrderedProgressOnTheStartingThread) {
    std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 1);
    std::string url = HttpUrl(Serve("download-transfer.bin", bytes));
    Downloader downloader(&log);
    ASSERT_TRUE(downloader.Start(url, dir.File("out.bin")));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events[0].kind, 'C');
    EXPECT_EQ(log.events[0].result.message, url);
    ASSERT_TRUE(log.WaitFinished());
    EXPECT_EQ(log.Kinds(), "CPF");
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_OK);
    EXPECT_EQ(log.LastResult().message, "");
    EXPECT_EQ(log.LastResult().localPath, dir.File("out.bin"));
    EXPECT_NE(log.LastResult().worker, nullptr);
    EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), bytes);
    log.CheckCalls();
    const DownloadProgress& last = log.events[log.events.size() - 2].progress;
    EXPECT_EQ(last.bytesDone, bytes.size());
    EXPECT_EQ(last.bytesTotal, bytes.size());
    EXPECT_FALSE(downloader.IsRunning());
}

// The digest is taken on the way in: it must match the file that was written, over http and file://.
TEST_F(DownloaderTest, DigestMatchesTheArrivedFile) {
    std::string bytes = RandomBytes(2 * 1024 * 1024 + 5, 2);
    WriteFileBytes(dir.File("source.bin"), bytes);
    for (const std::string& url : {HttpUrl(Serve("download-digest.bin", bytes)), "file://" + dir.File("source.bin")}) {
        SCOPED_TRACE(url);
        DownloadListenerLog digestLog;
        Downloader downloader(&digestLog);
        ASSERT_TRUE(downloader.Start(url, dir.File("digest.bin"), true));
        ASSERT_TRUE(digestLog.WaitFinished());
        ASSERT_EQ(digestLog.LastResult().code, DOWNLOAD_OK);
        std::string hex;
        uint64_t size = 0;
        ASSERT_TRUE(Sha256File(dir.File("digest.bin"), hex, size));
        EXPECT_EQ(size, bytes.size());
        EXPECT_EQ(digestLog.LastResult().bytes, size);
        EXPECT_EQ(digestLog.LastResult().sha256, hex);
    }
}

TEST_F(DownloaderTest, OutcomesAndMessages) {
    WriteFileBytes(dir.File("source.bin"), "local bytes");
    std::string closed = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/x.upd";
    std::string missing = "file://" + dir.File("nothing-here.bin");
    std::string local = "file://" + dir.File("source.bin");
    std::string notFound = HttpUrl("download-no-such-file.upd");
    Serve("download-small.txt", "small file");
    struct Case {
        std::string url;
        int code;
        std::string message;
        std::string content;   // expected in localPath when the code is DOWNLOAD_OK
    } cases[] = {
            {notFound, DOWNLOAD_NOT_FOUND, "Error retreiving URL: " + notFound, ""},
            {closed, DOWNLOAD_NO_SERVER, "Could not connect to server.", ""},
            {missing, DOWNLOAD_NOT_FOUND, "Couldn't find file on disk: " + missing, ""},
            {local, DOWNLOAD_OK, "", "local bytes"},
            {HttpUrl("redirect/download-small.txt"), DOWNLOAD_OK, "", "small file"},
            {HttpUrl("redirect-loop"), DOWNLOAD_FAILED, "Internal WinInet error.", ""},
            {HttpUrl("redirect-to-file"), DOWNLOAD_FAILED, "Internal WinInet error.", ""},
            // Only http and https have a status to check; the prefix in capitals is not local.
            {"FILE://" + dir.File("source.bin"), DOWNLOAD_FAILED,
             "Unsupported address: FILE://" + dir.File("source.bin"), ""},
            {"ftp://127.0.0.1/x.upd", DOWNLOAD_FAILED, "Unsupported address: ftp://127.0.0.1/x.upd", ""},
    };
    Downloader downloader(&log);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string out = dir.File("out" + std::to_string(n) + ".bin");
        ASSERT_TRUE(downloader.Start(c.url, out));
        ASSERT_TRUE(log.WaitFinished(++n));
        EXPECT_EQ(log.LastResult().code, c.code);
        EXPECT_EQ(log.LastResult().message, c.message);
        EXPECT_EQ(log.LastResult().localPath, out);
        if (c.code == DOWNLOAD_OK) {
            EXPECT_EQ(ReadFileBytes(out), c.content);
        }
    }
    log.CheckCalls();
}

// A redirect is reported before the first byte and the bytes are the target's, in one request's
// worth of progress: the status check and the transfer may share their request.
TEST_F(DownloaderTest, RedirectIsReportedBeforeTheBytes) {
    std::string bytes = RandomBytes(2 * 1024 * 1024 + 3, 4);
    std::string url = HttpUrl("redirect/" + Serve("download-redirected.bin", bytes));
    Downloader downloader(&log);
    ASSERT_TRUE(downloader.Start(url, dir.File("redirected.bin")));
    ASSERT_TRUE(log.WaitFinished());
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(dir.File("redirected.bin")), bytes);
    int redirects = 0, begins = 0;
    for (const auto& e : log.events) {
        if (e.kind != 'P') continue;
        if (e.progress.statusCode == TRANSFER_REDIRECTING) {
            ++redirects;
            EXPECT_EQ(begins, 0) << "a redirect reported after the transfer began";
        }
        if (e.progress.statusCode == TRANSFER_BEGIN) ++begins;
        if (e.progress.bytesDone > 0) {
            EXPECT_EQ(begins, 1);
        }
    }
    EXPECT_GE(redirects, 1);
    EXPECT_EQ(begins, 1);
    log.CheckCalls();
}

TEST_F(DownloaderTest, HttpsRefusesAnUntrustedCertificate) {
    if (HttpsPort() == 0) GTEST_SKIP() << "the tests' nginx serves no https";
    Serve("download-tls.txt", "secret");
    std::string url = "https://127.0.0.1:" + std::to_string(HttpsPort()) + "/download-tls.txt";
    Downloader downloader(&log);
    ASSERT_TRUE(downloader.Start(url, dir.File("tls.txt")));
    ASSERT_TRUE(log.WaitFinished());
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_FAILED);
    EXPECT_EQ(log.LastResult().message, "The server's certificate was refused.");
    EXPECT_NE(ReadFileBytes(dir.File("tls.txt")), "secret");
}

TEST_F(DownloaderTest, CancelDuringTheReachabilityTest) {
    SilentListener silent;
    Downloader downloader(&log);
    ASSERT_TRUE(downloader.Start("http://127.0.0.1:" + std::to_string(silent.Port()) + "/x.upd", dir.File("x")));
    PumpMessagesUntil([] { return false; }, 300);
    ASSERT_EQ(log.finished, 0) << log.LastResult().message;
    Clock::time_point t = Clock::now();
    downloader.Cancel();
    ASSERT_EQ(log.Kinds(), "CF");
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_CANCELLED);
    EXPECT_EQ(log.LastResult().message, "Download cancelled.");
    EXPECT_EQ(log.LastResult().localPath, "");
    EXPECT_EQ(log.LastResult().worker, nullptr);
    EXPECT_FALSE(downloader.IsRunning());
    size_t heard = log.events.size();
    ASSERT_TRUE(downloader.WaitForWorkers(5000));
    EXPECT_LT(MsSince(t), 2000);
    EXPECT_EQ(log.events.size(), heard);
}

TEST_F(DownloaderTest, CancelDuringAThrottledTransfer) {
    std::string bytes = RandomBytes(256 * 1024, 2);
    std::string url = HttpUrl("slow/" + Serve("download-slow.bin", bytes));
    Downloader downloader(&log);
    ASSERT_TRUE(downloader.Start(url, dir.File("slow.bin")));
    ASSERT_TRUE(PumpMessagesUntil(
            [&] {
                for (const auto& e : log.events)
                    if (e.kind == 'P' && e.progress.bytesDone > 0) return true;
                return log.finished > 0;
            },
            20000));
    ASSERT_EQ(log.finished, 0);
    downloader.Cancel();
    ASSERT_EQ(log.finished, 1);
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_CANCELLED);
    EXPECT_EQ(log.LastResult().message, "Download cancelled.");
    size_t heard = log.events.size();
    Clock::time_point t = Clock::now();
    ASSERT_TRUE(downloader.WaitForWorkers(20000));
    std::printf("cancelled transfer's worker ended after %lld ms\n", MsSince(t));
    EXPECT_EQ(log.events.size(), heard);
    log.CheckCalls();
}

TEST_F(DownloaderTest, StartFromInsideOnFinishedAndTwoStartsInARow) {
    std::string first = HttpUrl("download-no-such-file.upd");
    std::string second = HttpUrl(Serve("download-second.txt", "second"));
    Downloader downloader(&log);
    bool restarted = false;
    log.onFinished = [&](const DownloadResult&) {
        if (!restarted) restarted = downloader.Start(second, dir.File("second.txt"));
    };
    RecordingMessageBoxes boxes;
    ASSERT_TRUE(downloader.Start(first, dir.File("first.txt")));
    EXPECT_FALSE(downloader.Start(second, dir.File("other.txt")));   // one download at a time
    EXPECT_EQ(log.Kinds(), "C");
    ASSERT_TRUE(log.WaitFinished(2));
    EXPECT_TRUE(restarted);
    // The missing file is told by the transfer's own answer, after its connecting.
    EXPECT_EQ(log.Kinds(), "CPFCPF");
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(dir.File("second.txt")), "second");
    EXPECT_TRUE(boxes.boxes.empty());
    size_t heard = log.events.size();
    downloader.Cancel();   // idle: nothing
    EXPECT_EQ(log.events.size(), heard);
}

TEST_F(DownloaderTest, EmptyAddressShowsInvalidUrl) {
    RecordingMessageBoxes boxes;
    Downloader downloader(&log);
    EXPECT_FALSE(downloader.Start("", dir.File("x")));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Invalid URL");
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_STOP);
    EXPECT_TRUE(log.events.empty());
    EXPECT_FALSE(downloader.IsRunning());
}

TEST_F(DownloaderTest, DestroyingARunningDownloaderReportsTheCancellationFirst) {
    std::string url = HttpUrl("slow/" + Serve("download-destroy.bin", RandomBytes(128 * 1024, 3)));
    auto downloader = std::make_unique<Downloader>(&log);
    bool alive = true;
    log.onFinished = [&](const DownloadResult&) { EXPECT_TRUE(alive); };
    ASSERT_TRUE(downloader->Start(url, dir.File("destroy.bin")));
    PumpMessagesUntil([&] { return log.events.size() > 2; }, 10000);
    Clock::time_point t = Clock::now();
    downloader.reset();
    alive = false;
    std::printf("destructor waited %lld ms for the cancelled worker\n", MsSince(t));
    ASSERT_EQ(log.finished, 1);
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_CANCELLED);
    size_t heard = log.events.size();
    PumpMessagesUntil([] { return false; }, 200);
    EXPECT_EQ(log.events.size(), heard);
}

// A server that sends ten bytes and then nothing: the stall window ends the transfer and its
// partial file goes; a Downloader torn down meanwhile returns within a few seconds.
TEST_F(DownloaderTest, StalledTransferFailsAndTeardownIsBounded) {
    StallingServer server;
    std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/stall.bin";
    size_t from = 0;   // events of the current download start here
    auto began = [&] {
        for (size_t i = from; i < log.events.size(); ++i)
            if (log.events[i].kind == 'P' && log.events[i].progress.bytesDone > 0) return true;
        return false;
    };
    {
        Downloader downloader(&log);
        downloader.SetStallWindow(2);
        Clock::time_point t = Clock::now();
        ASSERT_TRUE(downloader.Start(url, dir.File("stall.bin")));
        ASSERT_TRUE(log.WaitFinished());
        EXPECT_EQ(log.LastResult().code, DOWNLOAD_FAILED);
        EXPECT_EQ(log.LastResult().message, "User canceled download.");
        EXPECT_GE(MsSince(t), 1500);
        EXPECT_LT(MsSince(t), 10000);
        EXPECT_FALSE(PathExists(dir.File("stall.bin")));
    }
    auto downloader = std::make_unique<Downloader>(&log);
    from = log.events.size();
    ASSERT_TRUE(downloader->Start(url, dir.File("stall2.bin")));
    ASSERT_TRUE(PumpMessagesUntil(began, 10000));
    ASSERT_EQ(log.finished, 1);
    Clock::time_point t = Clock::now();
    downloader.reset();
    std::printf("teardown during a stalled transfer took %lld ms\n", MsSince(t));
    EXPECT_LT(MsSince(t), 7000);
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_CANCELLED);
}

TEST(DownloadAddress, ServerOfAnAddress) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
            {"http://updates.example.com/catalog.txt", true, "updates.example.com", 80},
            {"https://example.com", true, "example.com", 443},
            {"HTTP://host:8080/x?y", true, "host", 8080},
            {"http://user:pw@host:81/", true, "host", 81},
            {"http://[::1]:8000/x", true, "::1", 8000},
            {"http://[::1]/x", true, "::1", 80},
            {"http://:80/x", false, "", 0},
            {"http://host:0/", false, "", 0},
            {"http://host:70000/", false, "", 0},
            {"http://host:8a/", false, "", 0},
            {"ftp://host/x", false, "", 0},
            {"file:///etc/hostname", false, "", 0},
            {"no address", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string host;
        int port = 0;
        ASSERT_EQ(UrlServer(c.url, host, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

}   // namespace

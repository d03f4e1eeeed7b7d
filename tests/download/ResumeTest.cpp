// Cut downloads kept and resumed: Range with If-Range against a cutting server and nginx, the kept part's record, the tidy.
#include "crypto/Sha256.h"
#include "download/Downloader.h"
#include "download/PartialDownload.h"
#include "platform/FileSystem.h"
#include "platform/TransferHeaders.h"
#include "platform/UrlAuthority.h"
#include "platform/UrlTransfer.h"
#include "tests/download/CuttingServer.h"
#include "tests/download/DownloadListenerLog.h"
#include "tests/download/TestSockets.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif
#include <set>

namespace {

// The platform's proxy setting: libcurl's http_proxy; the user's Internet Settings, which
// WinInet's preconfigured proxy reads. Empty: none.
void SetProxyForTest(const std::string& proxy) {
#ifdef _WIN32
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD enable = proxy.empty() ? 0 : 1;
    const std::string server = proxy.empty() ? std::string() : proxy.substr(proxy.find("://") + 3);
    RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>(server.size() + 1));
    RegCloseKey(key);
#else
    if (proxy.empty())
        unsetenv("http_proxy");
    else
        setenv("http_proxy", proxy.c_str(), 1);
#endif
}

std::string HexOf(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinalHex();
}

class Resume : public TempDirTest {
protected:
    DownloadListenerLog log;

    DownloadResult Fetch(const std::string& url, const std::string& out) {
        Downloader downloader(&log);
        DownloadOptions options;
        options.digest = true;
        options.resumable = true;
        int before = log.finished;
        EXPECT_TRUE(downloader.Start(url, out, options));
        EXPECT_TRUE(log.WaitFinished(before + 1, 60000));
        EXPECT_TRUE(downloader.WaitForWorkers(20000));
        return log.LastResult();
    }

    // The names in the folder, sorted.
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (const FileMatch& m : FindFiles(dir.File("*")))
            if (!m.isDirectory) names.insert(m.name);
        return names;
    }

    // How many requests asked for a range after a kept part, and from where the last one did.
    static int RangeRequests(CuttingServer& server) {
        int count = 0;
        for (const std::string& head : server.Requests())
            if (head.find("Range: bytes=") != std::string::npos) ++count;
        return count;
    }
};

// Cut three times in one run: each retry asks for the rest with the file's ETag, and the hash
// (fed the kept bytes first) is that of the whole file.
TEST_F(Resume, CutTransfersResumeWithinARun) {
    CuttingServer server;
    const std::string bytes = PatternBytes(1 << 20, 1);
    server.SetFile(bytes, "\"v1\"");
    server.CutAfter({150000, 400000, 300000});
    DownloadResult result = Fetch(server.Url(), dir.File("out.bin"));
    ASSERT_EQ(result.code, DOWNLOAD_OK) << result.message;
    EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), bytes);
    EXPECT_EQ(result.sha256, HexOf(bytes));
    EXPECT_EQ(result.bytes, bytes.size());
    EXPECT_GE(RangeRequests(server), 2);
    for (const std::string& head : server.Requests())
        if (head.find("Range:") != std::string::npos) {
            EXPECT_NE(head.find("If-Range: \"v1\""), std::string::npos);
        }
    // Nothing is fetched twice but what a status check reads before it lets go.
    EXPECT_LT(server.BodyBytesSent(), bytes.size() * 3 / 2);
    EXPECT_EQ(Names(), std::set<std::string>{"out.bin"});
}

// A run whose retries all end early keeps the part (and its record) under a name no scan
// reads; the next run resumes from it and the server sends only the rest.
TEST_F(Resume, KeptPartResumesInTheNextRun) {
    CuttingServer server;
    const std::string bytes = PatternBytes(800000, 2);
    server.SetFile(bytes, "\"k\"");
    server.CutAfter({100000, 100000, 100000, 100000, 100000});
    DownloadResult first = Fetch(server.Url(), dir.File("pkg.upd"));
    EXPECT_EQ(first.code, DOWNLOAD_FAILED);
    EXPECT_EQ(first.message, "User canceled download.");
    EXPECT_EQ(Names(), (std::set<std::string>{"pkg.upd.resume", "pkg.upd.resume.info"}));
    const uint64_t kept = ReadFileBytes(dir.File("pkg.upd.resume")).size();
    EXPECT_GE(kept, 300000u);
    EXPECT_EQ(ReadFileBytes(dir.File("pkg.upd.resume")), bytes.substr(0, kept));

    server.CutAfter({});
    const uint64_t before = server.BodyBytesSent();
    DownloadResult second = Fetch(server.Url(), dir.File("pkg.upd"));
    ASSERT_EQ(second.code, DOWNLOAD_OK);
    EXPECT_EQ(second.sha256, HexOf(bytes));
    EXPECT_EQ(ReadFileBytes(dir.File("pkg.upd")), bytes);
    EXPECT_EQ(Names(), std::set<std::string>{"pkg.upd"});
    EXPECT_NE(server.Requests().back().find("Range: bytes=" + std::to_string(kept) + "-"), std::string::npos);
    // The rest, and at most one more file's worth for a status check's read-ahead.
    EXPECT_LT(server.BodyBytesSent() - before, bytes.size() - kept + bytes.size());
}

// Old and new bytes are never spliced, and a server that will not continue a kept part starts
// the file over in the same run: one that honours If-Range answers a changed file with 200, one
// that ignores it sends a 206 of the new file (its validator tells), one that ignores Range
// answers 200 even for the same file.
TEST_F(Resume, AServerThatWillNotContinueStartsOver) {
    const std::string oldBytes = PatternBytes(600000, 3), newBytes = PatternBytes(650000, 4);
    struct Case {
        const char* name;
        bool withinRun, changes, ignoreIfRange, ignoreRanges;
    } cases[] = {
            {"changed between runs", false, true, false, false},
            {"changed between runs, If-Range ignored", false, true, true, false},
            {"changed between attempts", true, true, false, false},
            {"changed between attempts, If-Range ignored", true, true, true, false},
            {"Range ignored", true, false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CuttingServer server;
        server.SetFile(oldBytes, "\"old\"");
        server.IgnoreIfRange(c.ignoreIfRange);
        server.IgnoreRanges(c.ignoreRanges);
        const std::string out = dir.File("changed" + std::to_string(n++) + ".upd");
        const std::string& expected = c.changes ? newBytes : oldBytes;
        if (c.withinRun) {
            server.CutAfter({200000});
            if (c.changes) server.ChangeAfter(1, newBytes, "\"new\"");
        } else {
            server.CutAfter({100000, 100000, 100000, 100000, 100000});
            EXPECT_EQ(Fetch(server.Url(), out).code, DOWNLOAD_FAILED);
            server.SetFile(newBytes, "\"new\"");
            server.CutAfter({});
        }
        DownloadResult result = Fetch(server.Url(), out);
        ASSERT_EQ(result.code, DOWNLOAD_OK) << result.message;
        EXPECT_EQ(result.sha256, HexOf(expected));
        EXPECT_EQ(result.bytes, expected.size());
        EXPECT_TRUE(ReadFileBytes(out) == expected);
        EXPECT_FALSE(PathExists(KeptPartialName(out)));
        EXPECT_FALSE(PathExists(PartialRecordName(KeptPartialName(out))));
    }
}

// busybox httpd ignores If-Range: a kept part of an older file gets a 206 of the new one, with
// the new file's ETag. That validator tells: the file starts over in the same run, whole.
TEST_F(Resume, BusyboxIgnoringIfRangeStartsOver) {
#ifdef _WIN32
    GTEST_SKIP() << "busybox httpd is a Linux program";
#else
    std::string busybox;
    for (const char* path : {"/usr/bin/busybox", "/bin/busybox"})
        if (busybox.empty() && IsRegularFile(path)) busybox = path;
    if (busybox.empty()) GTEST_SKIP() << "no busybox";
    const std::string root = dir.File("busybox");
    ASSERT_TRUE(MakeDirectory(root));
    const std::string oldBytes = PatternBytes(400000, 20), newBytes = PatternBytes(400000, 21);
    WriteFileBytes(root + "/pkg.upd", newBytes);
    ChildProcess server;
    int port = 0;
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
        const int candidate = ClosedLoopbackPort();
        ASSERT_TRUE(server.Start({busybox, "httpd", "-f", "-p", "127.0.0.1:" + std::to_string(candidate), "-h", root},
                                 dir.File("busybox.log")));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            long long socket = ConnectLoopback(candidate);
            if (socket >= 0) {
                CloseSocket(socket);
                port = candidate;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!port) server.Kill();   // the port was taken meanwhile: another
    }
    ASSERT_NE(port, 0) << ReadFileBytes(dir.File("busybox.log"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/pkg.upd", out = dir.File("pkg.upd");
    WriteFileBytes(KeptPartialName(out), oldBytes.substr(0, 150000));
    ASSERT_TRUE(WritePartialRecord(KeptPartialName(out), PartialRecord{url, "\"old\"", 400000}));
    DownloadResult result = Fetch(url, out);
    server.Kill();
    ASSERT_EQ(result.code, DOWNLOAD_OK) << result.message;
    EXPECT_EQ(result.sha256, HexOf(newBytes));
    EXPECT_TRUE(ReadFileBytes(out) == newBytes);
    EXPECT_FALSE(PathExists(KeptPartialName(out)));
#endif
}

// nginx told to ignore Range (max_ranges 0) answers a kept part's request with the whole file:
// it arrives whole, the kept bytes overwritten.
TEST_F(Resume, NginxIgnoringRangesSendsTheWholeFile) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    const std::string bytes = PatternBytes(500000, 12);
    WriteFileBytes(HttpRoot() + "resume-noranges.bin", bytes);
    TransferAnswer answer;
    ASSERT_TRUE(TransferUrlToFile(
            HttpUrl("resume-noranges.bin"), dir.File("probe"),
            [](void*, uint32_t, uint32_t, uint32_t, const std::string&) { return true; }, nullptr, TransferBounds(),
            TransferObserver(), TransferRequest(), answer));
    const std::string url = HttpUrl("noranges/resume-noranges.bin"), out = dir.File("nr.upd");
    WriteFileBytes(KeptPartialName(out), std::string(200000, 'x'));
    ASSERT_TRUE(WritePartialRecord(KeptPartialName(out), PartialRecord{url, answer.validator, -1}));
    DownloadResult result = Fetch(url, out);
    ASSERT_EQ(result.code, DOWNLOAD_OK) << result.message;
    EXPECT_TRUE(ReadFileBytes(out) == bytes);
    EXPECT_EQ(result.sha256, HexOf(bytes));
}

// A transfer that fails leaves a file already at the package's name as it was: the outcome says
// it is not the file asked for.
TEST_F(Resume, AFailedTransferLeavesTheFileAtItsName) {
    CuttingServer server;
    server.SetFile(PatternBytes(300000, 13), "");
    server.CutAfter({100000, 100000});
    const std::string out = dir.File("there.upd");
    WriteFileBytes(out, "the package as it was");
    EXPECT_EQ(Fetch(server.Url(), out).code, DOWNLOAD_FAILED);
    EXPECT_EQ(ReadFileBytes(out), "the package as it was");
    if (!HttpAvailable()) return;
    EXPECT_EQ(Fetch(HttpUrl("resume-missing.upd"), out).code, DOWNLOAD_NOT_FOUND);
    EXPECT_EQ(ReadFileBytes(out), "the package as it was");
    EXPECT_EQ(Names(), std::set<std::string>{"there.upd"});
}

// An address's password never reaches the kept part's record; the next run, given the same
// address, still resumes from it.
TEST_F(Resume, TheRecordKeepsNoPassword) {
    CuttingServer server;
    const std::string bytes = PatternBytes(500000, 14);
    server.SetFile(bytes, "\"pw\"");
    server.CutAfter({100000, 100000, 100000, 100000, 100000});
    std::string url = server.Url("pw.upd");
    url.insert(url.find("://") + 3, "player:hunter2@");
    const std::string out = dir.File("pw.upd");
    EXPECT_EQ(Fetch(url, out).code, DOWNLOAD_FAILED);
    const std::string record = ReadFileBytes(PartialRecordName(KeptPartialName(out)));
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.find("hunter2"), std::string::npos) << record;
    EXPECT_EQ(record.find("player"), std::string::npos) << record;
    server.CutAfter({});
    DownloadResult result = Fetch(url, out);
    ASSERT_EQ(result.code, DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(out) == bytes);
    EXPECT_NE(server.Requests().back().find("If-Range: \"pw\""), std::string::npos);
}

// Two downloads of one file at once never write one partial: the second waits for the first
// or fetches under a name of its own, and the file is whole either way.
TEST_F(Resume, TwoDownloadsOfOneFileNeverShareAPartial) {
    CuttingServer server;
    const std::string bytes = PatternBytes(600000, 15);
    server.SetFile(bytes, "\"two\"");
    server.Throttle(150000);
    const std::string out = dir.File("both.upd");
    DownloadListenerLog otherLog;
    Downloader first(&log), second(&otherLog);
    DownloadOptions options;
    options.resumable = true;
    options.digest = true;
    ASSERT_TRUE(first.Start(server.Url(), out, options));
    ASSERT_TRUE(PumpMessagesUntil([&] { return PathExists(KeptPartialName(out)); }, 30000));
    ASSERT_TRUE(second.Start(server.Url(), out, options));
    ASSERT_TRUE(log.WaitFinished(1, 60000));
    ASSERT_TRUE(otherLog.WaitFinished(1, 60000));
    EXPECT_EQ(log.LastResult().code, DOWNLOAD_OK);
    EXPECT_EQ(otherLog.LastResult().code, DOWNLOAD_OK);
    EXPECT_EQ(log.LastResult().sha256, HexOf(bytes));
    EXPECT_EQ(otherLog.LastResult().sha256, HexOf(bytes));
    EXPECT_TRUE(first.WaitForWorkers(20000) && second.WaitForWorkers(20000));
    EXPECT_TRUE(ReadFileBytes(out) == bytes);
    EXPECT_EQ(Names(), std::set<std::string>{"both.upd"});
}

// No validator, no resume: a cut transfer leaves nothing. A kept part the server answers 416
// for is dropped and the file fetched whole.
TEST_F(Resume, NoValidatorOrARefusedRangeStartsOver) {
    CuttingServer server;
    const std::string bytes = PatternBytes(500000, 5);
    server.SetFile(bytes, "");
    server.CutAfter({100000, 100000});
    EXPECT_EQ(Fetch(server.Url(), dir.File("plain.upd")).code, DOWNLOAD_FAILED);
    EXPECT_TRUE(Names().empty());

    server.SetFile(bytes, "\"r\"");
    server.CutAfter({100000, 100000, 100000, 100000, 100000});
    EXPECT_EQ(Fetch(server.Url(), dir.File("plain.upd")).code, DOWNLOAD_FAILED);
    ASSERT_TRUE(PathExists(dir.File("plain.upd.resume")));
    server.CutAfter({});
    server.RefuseRanges(true);
    DownloadResult result = Fetch(server.Url(), dir.File("plain.upd"));
    ASSERT_EQ(result.code, DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(dir.File("plain.upd")), bytes);
    EXPECT_EQ(Names(), std::set<std::string>{"plain.upd"});
}

// Abort keeps what arrived as the resumable part, nothing under the package's own name.
TEST_F(Resume, AbortKeepsThePartForLater) {
    CuttingServer server;
    const std::string bytes = PatternBytes(400000, 6);
    server.SetFile(bytes, "\"a\"");
    server.Throttle(100000);
    Downloader downloader(&log);
    DownloadOptions options;
    options.resumable = true;
    ASSERT_TRUE(downloader.Start(server.Url(), dir.File("slow.upd"), options));
    ASSERT_TRUE(PumpMessagesUntil(
            [&] {
                for (const auto& e : log.events)
                    if (e.kind == 'P' && e.progress.bytesDone > 50000) return true;
                return log.finished > 0;
            },
            30000));
    ASSERT_EQ(log.finished, 0);
    downloader.Cancel();
    ASSERT_TRUE(downloader.WaitForWorkers(30000));
    EXPECT_EQ(Names(), (std::set<std::string>{"slow.upd.resume", "slow.upd.resume.info"}));
    server.Throttle(0);
    DownloadResult result = Fetch(server.Url(), dir.File("slow.upd"));
    ASSERT_EQ(result.code, DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(dir.File("slow.upd")), bytes);
}

// nginx honours Range with If-Range: its strong ETag continues a kept part (here one of wrong
// bytes, so that the result shows they were not fetched again), any other validator gets the
// whole file.
TEST_F(Resume, NginxContinuesAKeptPartOnlyForItsOwnETag) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    const std::string bytes = PatternBytes(700000, 7);
    WriteFileBytes(HttpRoot() + "resume-nginx.bin", bytes);
    const std::string url = HttpUrl("resume-nginx.bin");
    TransferAnswer answer;
    ASSERT_TRUE(TransferUrlToFile(
            url, dir.File("probe"), [](void*, uint32_t, uint32_t, uint32_t, const std::string&) { return true; },
            nullptr, TransferBounds(), TransferObserver(), TransferRequest(), answer));
    ASSERT_EQ(answer.status, 200);
    ASSERT_FALSE(answer.validator.empty());
    const std::string wrong(250000, 'x');
    struct Case {
        std::string validator;
        std::string expected;
    } cases[] = {{answer.validator, wrong + bytes.substr(wrong.size())}, {"\"not-its-etag\"", bytes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validator);
        const std::string out = dir.File("n.upd");
        RemoveFile(out);
        WriteFileBytes(KeptPartialName(out), wrong);
        ASSERT_TRUE(WritePartialRecord(KeptPartialName(out), PartialRecord{url, c.validator, -1}));
        DownloadResult result = Fetch(url, out);
        ASSERT_EQ(result.code, DOWNLOAD_OK);
        EXPECT_EQ(ReadFileBytes(out), c.expected);
        EXPECT_EQ(result.sha256, HexOf(c.expected));
    }
}

// Every request names the updater, its version and the host, with the host's name made safe
// for a header: the status check, the transfer and its resumes alike.
TEST_F(Resume, EveryRequestNamesTheUpdater) {
    CuttingServer server;
    server.SetFile(PatternBytes(300000, 8), "\"u\"");
    server.CutAfter({50000, 50000});
    SetTransferProgramName("Space Game\r\nX-Injected: 1");
    EXPECT_EQ(Fetch(server.Url(), dir.File("ua.upd")).code, DOWNLOAD_OK);
    SetTransferProgramName("");
    ASSERT_GE(server.Requests().size(), 2u);
    for (const std::string& head : server.Requests()) {
        EXPECT_NE(head.find("\r\nUser-Agent: MoxUpdater/" MOX_TEST_VERSION " (Space Game__X-Injected: 1)\r\n"),
                  std::string::npos)
                << head;
    }
}

// A copy kept with its validators is asked about again: while the server answers 304 no byte
// comes and the copy stands as it is; a changed file comes whole and replaces it.
TEST_F(Resume, KeptCopiesAreRevalidated) {
    CuttingServer server;
    const std::string first = PatternBytes(400000, 9), second = PatternBytes(300000, 10);
    server.SetFile(first, "\"c1\"");
    const std::string copy = dir.File("catalog.txt");
    auto fetch = [&] {
        Downloader downloader(&log);
        DownloadOptions options;
        options.revalidate = true;
        int before = log.finished;
        EXPECT_TRUE(downloader.Start(server.Url("catalog.txt"), copy, options));
        EXPECT_TRUE(log.WaitFinished(before + 1, 30000));
        EXPECT_TRUE(downloader.WaitForWorkers(20000));
        return log.LastResult();
    };
    ASSERT_EQ(fetch().code, DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(copy), first);
    EXPECT_EQ(Names(), (std::set<std::string>{"catalog.txt", "catalog.txt.cache"}));
    const uint64_t sent = server.BodyBytesSent();
    for (int round = 0; round < 3; ++round) {
        DownloadResult again = fetch();
        EXPECT_EQ(again.code, DOWNLOAD_OK);
        EXPECT_EQ(again.localPath, copy);
    }
    EXPECT_EQ(server.BodyBytesSent(), sent);
    EXPECT_NE(server.Requests().back().find("If-None-Match: \"c1\""), std::string::npos);
    EXPECT_EQ(ReadFileBytes(copy), first);
    server.SetFile(second, "\"c2\"");
    ASSERT_EQ(fetch().code, DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(copy), second);
    // A copy whose record names another address is fetched whole.
    WriteFileBytes(copy + ".cache", "MoxUpdater copy 1\nurl=http://elsewhere/catalog.txt\netag=\"c2\"\nmodified=\n");
    const uint64_t beforeOther = server.BodyBytesSent();
    ASSERT_EQ(fetch().code, DOWNLOAD_OK);
    EXPECT_GE(server.BodyBytesSent() - beforeOther, second.size());
}

// The body bytes nginx sent for the last request of a path (its access log).
uint64_t LastServedBytes(const std::string& path) {
    std::string log = ReadFileBytes(HttpRoot() + "../access.log");
    size_t at = log.rfind("\"GET /" + path + " HTTP/1.1\" ");
    if (at == std::string::npos) return 0;
    at = log.find("\" ", at + 6) + 2;
    size_t space = log.find(' ', at);
    return std::strtoull(log.c_str() + space + 1, nullptr, 10);
}

// nginx answers If-None-Match and If-Modified-Since with 304 while the copy is the one its
// validators came with; a copy changed here (its record kept, naming the server's current
// validators) is fetched whole, and a file changed there comes anew.
TEST_F(Resume, NginxAnswersAnUnchangedCopyWith304) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    WriteFileBytes(HttpRoot() + "revalidate.txt", "first list\n");
    const std::string url = HttpUrl("revalidate.txt"), copy = dir.File("revalidate.txt");
    auto fetch = [&] {
        Downloader downloader(&log);
        DownloadOptions options;
        options.revalidate = true;
        int before = log.finished;
        EXPECT_TRUE(downloader.Start(url, copy, options));
        EXPECT_TRUE(log.WaitFinished(before + 1, 30000));
        return log.LastResult().code;
    };
    ASSERT_EQ(fetch(), DOWNLOAD_OK);
    ASSERT_EQ(ReadFileBytes(copy), "first list\n");
    ASSERT_EQ(fetch(), DOWNLOAD_OK);
    EXPECT_EQ(LastServedBytes("revalidate.txt"), 0u);   // 304
    WriteFileBytes(copy, "kept here\n");
    ASSERT_EQ(fetch(), DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(copy), "first list\n");
    WriteFileBytes(HttpRoot() + "revalidate.txt", "second, longer list\n");
    ASSERT_EQ(fetch(), DOWNLOAD_OK);
    EXPECT_EQ(ReadFileBytes(copy), "second, longer list\n");
}

// The body bytes nginx sent for each request of a path so far, in order (its access log).
std::vector<uint64_t> ServedRequests(const std::string& path) {
    const std::string log = ReadFileBytes(HttpRoot() + "../access.log"), request = "\"GET /" + path + " HTTP/1.1\" ";
    std::vector<uint64_t> sent;
    for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
        size_t status = at + request.size();
        sent.push_back(std::strtoull(log.c_str() + log.find(' ', status) + 1, nullptr, 10));
    }
    return sent;
}

// A list and its signature cost one request each, and that one offers gzip: no status request
// reads ahead of it. A missing list and a server that does not answer still tell the player so.
TEST_F(Resume, AListIsFetchedWithOneRequest) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    std::string text;
    for (int i = 0; text.size() < 3000000; ++i) text += "{\nID: " + std::to_string(i) + "\nname: \"Entry\"\n}\n";
    WriteFileBytes(HttpRoot() + "one-request.txt", text);
    WriteFileBytes(HttpRoot() + "one-request.txt.sig", std::string(64, 's'));
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/list.txt";
    struct Case {
        const char* name;
        std::string path;   // on the server; empty: closed is asked
        int code;
        std::string message;
        size_t requests;
        uint64_t atMost;   // body bytes sent for the last of them
    } cases[] = {
            {"list", "gz/one-request.txt", DOWNLOAD_OK, "", 1, text.size() / 4},
            {"list unchanged", "gz/one-request.txt", DOWNLOAD_OK, "", 1, 0},
            {"signature", "gz/one-request.txt.sig", DOWNLOAD_OK, "", 1, 64},
            {"missing", "gz/no-such-list.txt", DOWNLOAD_NOT_FOUND,
             "Error retreiving URL: " + HttpUrl("gz/no-such-list.txt"), 1, 1000},
            {"no server", "", DOWNLOAD_NO_SERVER, "Could not connect to server.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = c.path.empty() ? closed : HttpUrl(c.path);
        const size_t before = c.path.empty() ? 0 : ServedRequests(c.path).size();
        Downloader downloader(&log);
        DownloadOptions options;   // as the engine fetches its list
        options.compressed = true;
        options.revalidate = true;
        int finished = log.finished;
        ASSERT_TRUE(downloader.Start(url, dir.File(url.substr(url.rfind('/') + 1)), options));
        ASSERT_TRUE(log.WaitFinished(finished + 1, 30000));
        ASSERT_TRUE(downloader.WaitForWorkers(20000));
        EXPECT_EQ(log.LastResult().code, c.code);
        EXPECT_EQ(log.LastResult().message, c.message);
        if (c.path.empty()) continue;
        const std::vector<uint64_t> sent = ServedRequests(c.path);
        ASSERT_EQ(sent.size() - before, c.requests);
        EXPECT_LE(sent.back(), c.atMost);
    }
    EXPECT_TRUE(ReadFileBytes(dir.File("one-request.txt")) == text);
}

// A list asked for gzip arrives decoded, at a fraction of its bytes on the wire; the limit
// holds for the decoded text, so a small answer that decodes past it fails and leaves nothing.
TEST_F(Resume, GzipListsAreDecodedWithinTheLimit) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    std::string text;
    for (int i = 0; text.size() < 2000000; ++i) text += "{\nID: " + std::to_string(i) + "\nname: \"Entry\"\n}\n";
    WriteFileBytes(HttpRoot() + "gzip-list.txt", text);
    WriteFileBytes(HttpRoot() + "gzip-bomb.txt", std::string(40 << 20, '\n'));
    struct Case {
        const char* name;
        std::string path;
        bool compressed;
        uint64_t limit;
        int code;
    } cases[] = {
            {"asked", "gz/gzip-list.txt", true, 64 << 20, DOWNLOAD_OK},
            {"not asked", "gz/gzip-list.txt", false, 64 << 20, DOWNLOAD_OK},
            {"decoded past the limit", "gz/gzip-bomb.txt", true, 4 << 20, DOWNLOAD_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("list.txt");
        RemoveFile(out);
        Downloader downloader(&log);
        DownloadOptions options;
        options.compressed = c.compressed;
        options.maxBytes = c.limit;
        int before = log.finished;
        ASSERT_TRUE(downloader.Start(HttpUrl(c.path), out, options));
        ASSERT_TRUE(log.WaitFinished(before + 1, 30000));
        ASSERT_TRUE(downloader.WaitForWorkers(20000));
        EXPECT_EQ(log.LastResult().code, c.code);
        if (c.code != DOWNLOAD_OK) {
            EXPECT_TRUE(Names().empty());
            continue;
        }
        EXPECT_EQ(ReadFileBytes(out), text);
        const uint64_t wire = LastServedBytes(c.path);
        if (c.compressed)
            EXPECT_LT(wire, text.size() / 4);
        else
            EXPECT_EQ(wire, text.size());
    }
}

// A host that only a proxy reaches: with the platform's proxy set, the reachability test asks
// the proxy and the transfer goes through it; without, the host cannot be reached.
TEST_F(Resume, AHostReachedOnlyThroughTheProxy) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    const std::string bytes = PatternBytes(300000, 11);
    WriteFileBytes(HttpRoot() + "resume-proxied.upd", bytes);
    const std::string url = "http://updates.invalid/resume-proxied.upd";
    LoopbackProxy proxy(HttpPort());
    EXPECT_EQ(Fetch(url, dir.File("direct.upd")).code, DOWNLOAD_NO_SERVER);
    SetProxyForTest("http://127.0.0.1:" + std::to_string(proxy.Port()));
    DownloadResult result = Fetch(url, dir.File("proxied.upd"));
    SetProxyForTest("");
    ASSERT_EQ(result.code, DOWNLOAD_OK) << result.message;
    EXPECT_EQ(ReadFileBytes(dir.File("proxied.upd")), bytes);
    EXPECT_GE(proxy.Requests(), 1);
}

// Passwords in addresses never reach a log, a status line or JSON.
TEST(Passwords, AreWrittenAsStars) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
            {"http://user:secret@host/p.upd", "http://user:***@host/p.upd"},
            {"see https://u:p%40ss@h:8080/x?a=b@c and ftp://x@y/", "see https://u:***@h:8080/x?a=b@c and ftp://x@y/"},
            {"http://user@host/", "http://user@host/"},
            {"http://host:80/a@b", "http://host:80/a@b"},
            {"Error retreiving URL: http://a:b@c", "Error retreiving URL: http://a:***@c"},
            {"no address", "no address"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutPasswords(c.text), c.shown) << c.text;
}

TEST_F(Resume, AFailedAddressIsShownWithoutItsPassword) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    const std::string url = "http://player:hunter2@127.0.0.1:" + std::to_string(HttpPort()) + "/resume-missing.upd";
    DownloadResult result = Fetch(url, dir.File("missing.upd"));
    EXPECT_EQ(result.code, DOWNLOAD_NOT_FOUND);
    EXPECT_EQ(result.message, "Error retreiving URL: http://player:***@127.0.0.1:" + std::to_string(HttpPort()) +
                                      "/resume-missing.upd");
}

// A record lies in a folder others may write: one that could inject a header, names another
// address or is not a plain file is never used, and its part starts over from byte 0.
TEST_F(Resume, UnusableRecordsAreNeverResumed) {
    const std::string url = "http://127.0.0.1:9/p.upd";
    const std::string local = dir.File("p.upd"), kept = KeptPartialName(local);
    struct Case {
        const char* name;
        std::string record;
    } cases[] = {
            {"line break in the validator",
             "MoxUpdater partial 1\nurl=" + url + "\nvalidator=\"a\"\r\nX: y\ntotal=9\n"},
            {"weak etag", "MoxUpdater partial 1\nurl=" + url + "\nvalidator=W/\"a\"\ntotal=-1\n"},
            {"another address", "MoxUpdater partial 1\nurl=http://127.0.0.1:9/q.upd\nvalidator=\"a\"\ntotal=-1\n"},
            {"no header", "url=" + url + "\nvalidator=\"a\"\n"},
            {"cut", "MoxUpdater partial 1\nurl=" + url + "\nvalidator=\"a\""},
            {"kept part as long as the file", "MoxUpdater partial 1\nurl=" + url + "\nvalidator=\"a\"\ntotal=4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(kept, "abcd");
        WriteFileBytes(PartialRecordName(kept), c.record);
        PartialClaim partial;
        TransferRequest resume;
        ASSERT_TRUE(partial.Claim(url, local, 1 << 20, resume, nullptr, 0));
        EXPECT_EQ(resume.resumeFrom, 0u);
        EXPECT_EQ(ReadFileBytes(kept), "");
        EXPECT_FALSE(PathExists(PartialRecordName(kept)));
        partial.Leave();
        EXPECT_TRUE(Names().empty());
    }
    WriteFileBytes(kept, "abcd");
    ASSERT_TRUE(WritePartialRecord(kept, PartialRecord{url, "\"a\"", 10}));
    {
        PartialClaim partial;
        TransferRequest resume;
        ASSERT_TRUE(partial.Claim(url, local, 3, resume, nullptr, 0));   // past the bound
        EXPECT_EQ(resume.resumeFrom, 0u);
    }
    // The address is kept without its password, and matched without it on both sides.
    WriteFileBytes(kept, "abcd");
    const std::string secret = "http://player:hunter2@127.0.0.1:9/p.upd";
    ASSERT_TRUE(WritePartialRecord(kept, PartialRecord{secret, "\"a\"", 10}));
    EXPECT_EQ(ReadFileBytes(PartialRecordName(kept)).find("hunter2"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(PartialRecordName(kept)).find("player"), std::string::npos);
    PartialClaim partial;
    TransferRequest resume;
    ASSERT_TRUE(partial.Claim("http://other:pw@127.0.0.1:9/p.upd", local, 1 << 20, resume, nullptr, 0));
    EXPECT_EQ(resume.resumeFrom, 4u);
    EXPECT_EQ(resume.validator, "\"a\"");
    // Held: no second download has it, in this process or another, until the first lets go.
    PartialClaim second;
    TransferRequest other;
    EXPECT_FALSE(second.Claim(url, local, 1 << 20, other, nullptr, 0));
    partial.Leave();
    EXPECT_EQ(Names(), (std::set<std::string>{"p.upd.resume", "p.upd.resume.info"}));
    ASSERT_TRUE(second.Claim(url, local, 1 << 20, other, nullptr, 0));
    EXPECT_EQ(other.resumeFrom, 4u);
}

// At a refresh: kept parts of listed addresses stay, others go; a killed transfer's own part
// becomes a kept one when its record allows, else goes; fresh ones and an extract's are left.
TEST_F(Resume, TidyKeepsOnlyWhatCanResume) {
    const std::string listedUrl = "http://h/listed.upd", goneUrl = "http://h/gone.upd";
    auto part = [&](const std::string& name, const std::string& url) {
        WriteFileBytes(dir.File(name), "12345");
        if (!url.empty()) {
            ASSERT_TRUE(WritePartialRecord(dir.File(name), PartialRecord{url, "\"e\"", 99}));
        }
    };
    part("listed.upd.resume", listedUrl);
    part("gone.upd.resume", goneUrl);
    part("norecord.upd.resume", "");
    part("killed.upd.part-0000abcd", listedUrl);
    part("killedgone.upd.part-0000abce", goneUrl);
    part("cut.upd.part-0000abcf", "");
    part("fresh.upd.part-0000abd0", "");
    part("payload.exe.part-0000abd1", "");
    // All but the fresh one were last written long ago.
    for (const std::string& name : Names())
        if (name.find("fresh") == std::string::npos) {
            ASSERT_TRUE(SetFileTimesFromDos(dir.File(name), 0x50210000));
        }
    TidyPartials(dir.Path(), [&](const std::string& url) { return url == listedUrl; });
    EXPECT_EQ(Names(), (std::set<std::string>{"fresh.upd.part-0000abd0", "killed.upd.resume", "killed.upd.resume.info",
                                              "payload.exe.part-0000abd1"}));
    // 2020: older than 30 days even for a listed address.
    EXPECT_FALSE(PathExists(dir.File("listed.upd.resume")));
}

}   // namespace

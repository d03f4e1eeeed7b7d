// The bounds of a transfer: its byte limit, the announced length, the stall rule, and which local sources are taken.
#include "download/Downloader.h"
#include "platform/FileSystem.h"
#include "platform/TransferMeter.h"
#include "tests/download/DownloadListenerLog.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <thread>

namespace {

TEST(TransferMeter, LimitAnnouncedLengthAndStall) {
    TransferBounds bounds;
    bounds.maxBytes = 1000;
    bounds.stallBytes = 100;
    bounds.stallSeconds = 1;

    TransferMeter unknown(bounds);
    EXPECT_TRUE(unknown.Announce(-1));
    EXPECT_TRUE(unknown.Update(1000));
    EXPECT_FALSE(unknown.Update(1001));   // one byte past the limit
    EXPECT_TRUE(unknown.Complete(700));   // no announced length: any count up to the limit

    TransferMeter announced(bounds);
    EXPECT_FALSE(announced.Announce(1001));   // refused before a byte arrives
    EXPECT_TRUE(announced.Announce(500));
    EXPECT_FALSE(announced.Update(501));   // more than the server said
    EXPECT_FALSE(announced.Complete(499));   // a cut transfer
    EXPECT_TRUE(announced.Complete(500));

    // A window of one second needs 100 bytes: 99 of them, or a drip, is a stall.
    TransferMeter slow(bounds);
    EXPECT_TRUE(slow.Update(99));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(slow.Update(150));   // 100 arrived: a new window
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(slow.Update(160));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(slow.Update(240));
}

class DownloadBounds : public TempDirTest {
protected:
    DownloadListenerLog log;

    DownloadResult Fetch(const std::string& url, const std::string& out, const DownloadOptions& options) {
        Downloader downloader(&log);
        int before = log.finished;
        EXPECT_TRUE(downloader.Start(url, out, options));
        EXPECT_TRUE(log.WaitFinished(before + 1));
        return log.LastResult();
    }
};

TEST_F(DownloadBounds, LocalSourcesArePlainFilesWithinTheLimit) {
    WriteFileBytes(dir.File("source.bin"), std::string(5000, 'x'));
    std::string local = "file://" + dir.File("source.bin");
    DownloadOptions small;
    small.maxBytes = 4999;
    DownloadOptions enough;
    enough.maxBytes = 5000;
    DownloadOptions networkList;
    networkList.allowLocal = false;
    std::string folder = "file://" + dir.Path();
    struct Case {
        std::string url;
        DownloadOptions options;
        int code;
        std::string message;
    } cases[] = {
            {local, enough, DOWNLOAD_OK, ""},
            {local, small, DOWNLOAD_FAILED, "User canceled download."},
            {local, networkList, DOWNLOAD_FAILED, "Unsupported address: " + local},
            {folder, enough, DOWNLOAD_NOT_FOUND, "Couldn't find file on disk: " + folder},
#ifdef _WIN32
            {"file://NUL", enough, DOWNLOAD_NOT_FOUND, "Couldn't find file on disk: file://NUL"},
#else
            {"file:///dev/zero", enough, DOWNLOAD_NOT_FOUND, "Couldn't find file on disk: file:///dev/zero"},
#endif
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " limit " + std::to_string(c.options.maxBytes));
        std::string out = dir.File("out" + std::to_string(n++));
        DownloadResult result = Fetch(c.url, out, c.options);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        // A transfer stopped at its limit leaves nothing that could pass for the file.
        EXPECT_EQ(PathExists(out), c.code == DOWNLOAD_OK);
    }
}

}   // namespace

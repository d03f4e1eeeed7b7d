// Many start and cancel cycles at random moments: every download heard once to its end, no stale report.
#include "download/DownloadWait.h"
#include "download/Downloader.h"
#include "tests/download/DownloadListenerLog.h"
#include "tests/download/TestSockets.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <random>

namespace {

TEST(DownloadStress, StartAndCancelAtRandomMoments) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    TempDir dir;
    WriteFileBytes(HttpRoot() + "download-stress.bin", std::string(64 * 1024, 's'));
    WriteFileBytes(HttpRoot() + "download-stress-slow.bin", std::string(24 * 1024, 't'));
    const std::string sources[] = {
            HttpUrl("download-stress.bin"),         HttpUrl("slow/download-stress-slow.bin"),
            HttpUrl("download-stress-missing.bin"), "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/x",
            "file://" + dir.File("missing"),
    };
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    DownloadListenerLog log;
    auto downloader = std::make_unique<Downloader>(&log);
    int started = 0;
    const int cycles = 300;
    for (int i = 0; i < cycles && !::testing::Test::HasFailure(); ++i) {
        const std::string& url = sources[rng() % 5];
        if (downloader->Start(url, dir.File("out" + std::to_string(i % 7)))) ++started;
        PumpMessagesUntil([] { return false; }, static_cast<int>(rng() % 12));
        switch (rng() % 4) {
        case 0:   // let it end
            ASSERT_TRUE(log.WaitFinished(started, 60000));
            break;
        case 1:   // cancel and start again at once
            downloader->Cancel();
            if (downloader->Start(sources[0], dir.File("again"))) ++started;
            break;
        default: downloader->Cancel(); break;
        }
        ASSERT_LE(log.finished, started);
    }
    downloader->Cancel();
    EXPECT_EQ(log.finished, started);
    size_t heard = log.events.size();
    ASSERT_TRUE(downloader->WaitForWorkers(120000));
    EXPECT_EQ(log.events.size(), heard);
    downloader.reset();
    EXPECT_EQ(log.events.size(), heard);
    EXPECT_FALSE(log.running);
    log.CheckCalls();
    std::printf("%d downloads, %zu listener calls\n", started, heard);
}

}   // namespace

// The library's updater dialog end to end: real windows under Wine, served by the tests' nginx.
#include "tests/support/TestSupport.h"
#include "tests/winui/DialogDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Library()
{
    const char* path = std::getenv("MOX_WINUI_LIBRARY");
    return path ? path : "MoxUpdater.dll";
}

// Bytes that nobody can mistake for a package, big enough to take seconds on /slow/.
std::string Filler(size_t size)
{
    std::string bytes(size, '\0');
    unsigned seed = 12345;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

class UpdaterDialogTest : public TempDirTest {
protected:
    void SetUp() override { ASSERT_TRUE(HttpAvailable()); }

    std::vector<std::string> Settings(const std::string& name, const std::string& catalogUrl)
    {
        return {name, catalogUrl, dir.Path() + "downloads/", "Software/MoxUpdaterTests/" + name,
                dir.Path() + "game/"};
    }
};

TEST_F(UpdaterDialogTest, EscWhileDownloadingEndsTheCallAndTheHostGoesOn)
{
    WriteFileBytes(HttpRoot() + "winui-esc-big.upd", Filler(128 * 1024));
    WriteFileBytes(HttpRoot() + "winui-esc.cat",
                   "{\nID: 1\nname: \"Big pack\"\nurl: " + HttpUrl("slow/winui-esc-big.upd") +
                       "\nsize: \"128 KB\"\n}\n");
    HostThread host(Library(), Settings("EscTest", HttpUrl("winui-esc.cat")));
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("EscTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    EXPECT_EQ(d.Text(1006), "There's 1 new update available!");
    ASSERT_EQ(d.Rows(), 1);
    EXPECT_FALSE(d.Enabled(1005));

    d.ClickCell(0, 0);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.Enabled(1005); }));
    d.Click(1005);
    ASSERT_TRUE(WaitUntil(10000, [&] { return d.Text(1014) == "Abort" && d.Cell(0, 4) == "Downloading.."; }))
        << d.Text(1006);
    EXPECT_FALSE(d.Enabled(1004));
    EXPECT_FALSE(d.Enabled(1005));
    EXPECT_TRUE(d.Shot("esc-1-downloading.png"));

    DWORD pressed = GetTickCount();
    d.PressKey(VK_ESCAPE);
    ASSERT_TRUE(host.WaitReturned(30000)) << "PromptUpdater did not return after Esc";
    EXPECT_TRUE(d.Gone());
    // The host goes on: it unloaded the library, and this thread still runs.
    EXPECT_LT(GetTickCount() - pressed, 30000u);
    EXPECT_EQ(GetModuleHandleA("MoxUpdater.dll"), nullptr);
    // Under Wine the cancelled transfer cannot be stopped and runs on (about 4 s at 32 KiB/s):
    // nothing of the unloaded library may run when it ends.
    Sleep(5000);
    SUCCEED() << "the process outlived the cancelled transfer";
}

}  // namespace

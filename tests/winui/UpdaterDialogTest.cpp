// The library's updater dialog end to end: real windows under Wine, served by the tests' nginx.
#include "crypto/Sha256.h"
#include "tests/support/TestSupport.h"
#include "tests/winui/DialogDriver.h"
#include "tests/winui/Screenshot.h"
#include "tests/winui/UserInput.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Drives the updater library's dialog as a player would and checks what comes of it: texts, tick
// images, button states, focus and files on disk. Typically a test writes packages and a catalog
// into the web server's root, then has a HostThread call the library with five settings. It finds
// the window by its title, the first setting followed by " Updater", and works it through a
// DialogDriver. The dialog runs on a thread other than the test's, so a test polls with WaitIdle
// or WaitUntil before it reads a result. Each test ends by closing the dialog and waiting for the
// host's call to return.
std::string Library() {
    // The environment wins over the path compiled in, so one build of the tests can be pointed at
    // another library.
    const char* path = std::getenv("MOX_WINUI_LIBRARY");
    return path ? path : MOX_DEFAULT_MOX_WINUI_LIBRARY;
}

// TempDirTest supplies dir, under which the downloads, the game folder and the packages' source
// files of a test live.
class UpdaterDialogTest : public TempDirTest {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so without the server the tests
        // count as skipped and not as failed.
        if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    }

    // The order is what the library is called with: title, catalog address, download folder,
    // registry key, game folder. Tests reach in by position: settings[3] gets a suffix to make the
    // key unique, and settings[4], which already ends in a slash, is where installed files are
    // looked for.
    std::vector<std::string> Settings(const std::string& name, const std::string& catalogUrl) {
        return {name, catalogUrl, dir.Path() + "downloads/", "Software/MoxUpdaterTests/" + name, dir.Path() + "game/"};
    }
};

// Runs the publisher's tool (the Windows build beside this test) and answers its exit status.
int RunUpdtool(const std::string& arguments) {
    const char* tool = std::getenv("MOX_WINUI_UPDTOOL");
    // The quotes keep a tool path with spaces in one piece, because CreateProcessA gets no
    // separate program name and takes it from the start of this line. Callers quote the paths
    // inside their arguments themselves.
    std::string command = std::string("\"") + (tool ? tool : MOX_DEFAULT_MOX_WINUI_UPDTOOL) + "\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // A tool that cannot be started gives -1, which no caller takes for success since they compare
    // with 0.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    // A tool still running after 30 s is not killed. Its exit code then reads as STILL_ACTIVE
    // (259), so a timeout fails the caller's comparison with 0 too.
    WaitForSingleObject(pi.hProcess, 30000);
    // Starts as a failure, so that a failed query of the exit code cannot pass for success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Gives the full path for a screenshot and makes its folder first. The folder is MOX_WINUI_SHOTS
// where that is set, else one that RunKeptFolder names.
std::string ShotPath(const std::string& name) {
    const char* dir = std::getenv("MOX_WINUI_SHOTS");
    std::string folder = dir ? dir : RunKeptFolder("winui-shots");
    // The result is ignored because the folder exists from the second screenshot on. One level is
    // made, so the parent has to be there already.
    CreateDirectoryA(folder.c_str(), nullptr);
    Sleep(150);   // let the last change paint
    return folder + "/" + name;
}

// True when the file holds exactly these bytes, neither fewer nor more.
bool FileHas(const std::string& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed, neither good nor at its end, and
    // gives false. Without this test a file that is not there would read as empty and equal an
    // empty expectation.
    return in.good() || in.eof() ? got == bytes : false;
}

TEST_F(UpdaterDialogTest, TickAnUpdateWithItsRequirementInstallAndSeeThemInstalled) {
    // Two packages on the server: Beta needs Alpha.
    WriteFileBytes(dir.File("alpha.txt"), "alpha payload\n");
    WriteFileBytes(dir.File("beta.txt"), "beta payload\n");
    // HttpRoot() is the server's folder on disk and HttpUrl() the address of the same file, so
    // what the tool packs here can be downloaded under the catalog's url.
    ASSERT_EQ(RunUpdtool("pack -o \"" + HttpRoot() + "winui-alpha.upd\" --file \"" + dir.File("alpha.txt") +
                         "\" --name Alpha --id 21 --desc \"The base pack.\" --dest \"<INSTALLDIR>/data\""),
              0);
    ASSERT_EQ(RunUpdtool("pack -o \"" + HttpRoot() + "winui-beta.upd\" --file \"" + dir.File("beta.txt") +
                         "\" --name Beta --id 22 --desc \"Needs the base pack.\" --requires 21 --dest "
                         "\"<INSTALLDIR>/data\""),
              0);
    // The two sizes are the payloads' true lengths: "alpha payload" and its newline make 14 bytes,
    // the beta one 13. They are plain text to the dialog test, which expects "(13 bytes)" in the
    // row. Beta's need of Alpha stands here as deps and in the package as --requires.
    WriteFileBytes(HttpRoot() + "winui-install.cat",
                   "; two packs for the dialog test\n"
                   "{\nID: 21\nname: Alpha\ndesc: \"The base pack.\"\nurl: " +
                           HttpUrl("winui-alpha.upd") +
                           "\nsize: \"14 bytes\"\n}\n"
                           "{\nID: 22\nname: Beta\ndesc: \"Needs the base pack.\"\nurl: " +
                           HttpUrl("winui-beta.upd") + "\nsize: \"13 bytes\"\ndeps: 21\n}\n");

    // A registry key of its own, so that no earlier run's installs show.
    std::vector<std::string> settings = Settings("InstallTest", HttpUrl("winui-install.cat"));
    settings[3] += "/" + std::to_string(GetTickCount());
    HostThread host(Library(), settings);
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("InstallTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    // The controls go by their numbers throughout: 1000 is the list, 1004 refreshes it, 1005
    // installs, 1006 is the status text, 1014 reads Done or Abort, 1016 is the description and
    // 1017 is Show All.
    EXPECT_EQ(d.Text(1006), "There are 2 new updates available!");
    ASSERT_EQ(d.Rows(), 2);
    // Rows are looked up by name, so the test does not depend on the order in which the list shows
    // them.
    int alpha = d.RowOf("Alpha"), beta = d.RowOf("Beta");
    // Asserted and not just expected, because the row numbers index the cells from here on.
    ASSERT_GE(alpha, 0);
    ASSERT_GE(beta, 0);
    EXPECT_EQ(d.Cell(beta, 3), "(13 bytes)");
    EXPECT_EQ(d.Cell(beta, 4), "Not Installed");
    // Column 0 holds the tick image, 0 for unticked and 1 for ticked. Column 1 holds the state
    // image, 2 here and 6 once installed. Columns 2 to 4 are name, size and state text.
    EXPECT_EQ(d.CellImage(beta, 0), 0);
    EXPECT_EQ(d.CellImage(beta, 1), 2);
    // With nothing ticked there is nothing to install, so the button starts disabled.
    EXPECT_FALSE(d.Enabled(1005));
    EXPECT_TRUE(d.Shot("install-1-list.png"));

    // Ticking Beta ticks Alpha too, and shows Beta's description.
    d.ClickCell(beta, 0);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.CellImage(beta, 0) == 1; }));
    // Read without a wait of its own: once Beta shows its tick, Alpha's must already be there.
    EXPECT_EQ(d.CellImage(alpha, 0), 1);
    // rfind with position 0 matches at the very start or not at all, which makes it a test for
    // "begins with". More text may follow, and the next check looks for the requirement's name in
    // it.
    EXPECT_EQ(d.Text(1016).rfind("Beta\r\nNeeds the base pack.", 0), 0u) << d.Text(1016);
    EXPECT_NE(d.Text(1016).find("Alpha"), std::string::npos) << "the requirement is named";
    EXPECT_TRUE(d.Enabled(1005));
    EXPECT_TRUE(d.Shot("install-2-ticked.png"));

    d.Click(1005);
    ASSERT_TRUE(WaitUntil(20000, [&] { return d.Text(1006) == "You have installed all available updates for now!"; }))
            << d.Text(1006);
    ASSERT_TRUE(d.WaitIdle(20000));
    // <INSTALLDIR> in the packages' --dest stands for the game folder, so <INSTALLDIR>/data
    // becomes settings[4] + "data/".
    EXPECT_TRUE(FileHas(settings[4] + "data/alpha.txt", "alpha payload\n"));
    EXPECT_TRUE(FileHas(settings[4] + "data/beta.txt", "beta payload\n"));
    // Installed updates are hidden until "Show All" is ticked.
    EXPECT_EQ(d.Rows(), 0);
    d.Click(1017);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.Rows() == 2; }));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(d.Cell(row, 2));
        EXPECT_EQ(d.Cell(row, 4), "Installed!");
        EXPECT_EQ(d.CellImage(row, 1), 6);
        // An installed row loses its tick, so a second press of the install button would not take
        // it again.
        EXPECT_EQ(d.CellImage(row, 0), 0);
    }
    EXPECT_EQ(d.Text(1014), "Done");
    EXPECT_TRUE(d.Shot("install-3-installed.png"));

    d.Click(1014);
    ASSERT_TRUE(host.WaitReturned(10000));
    // Asked after the host's call has returned, when the window must no longer exist.
    EXPECT_TRUE(d.Gone());
}

// The text of a message box of this process with the given caption, and the box.
HWND FindMessageBox(const char* caption, std::string& text) {
    HWND box = nullptr;
    WaitUntil(20000, [&] {
        // #32770 is the window class Windows gives dialogs, message boxes among them, so the
        // caption has to single out the right one.
        box = FindWindowA("#32770", caption);
        return box && IsWindowVisible(box);
    });
    // When the last try found no such window, the result is null and text keeps what it held.
    if (!box) return nullptr;
    char buffer[256] = {};
    // 0xFFFF is the control number of a message box's text. The buffer keeps up to 255 characters
    // of it.
    GetWindowTextA(GetDlgItem(box, 0xFFFF), buffer, sizeof buffer);
    text = buffer;
    return box;
}

TEST_F(UpdaterDialogTest, NullSettingsSayInvalidUrlThenShowAnEmptyDialog) {
    // An empty list in place of the five settings. The title is then just " Updater", with its
    // leading space, which the searches below rely on.
    HostThread host(Library(), {});
    ASSERT_TRUE(host.Start());
    std::string text;
    HWND box = FindMessageBox("Error", text);
    ASSERT_NE(box, nullptr) << host.error;
    EXPECT_EQ(text, "Invalid URL");
    // The box comes while the dialog starts, before it shows.
    HWND early = FindWindowA(nullptr, " Updater");
    // Either outcome is fine: the window does not exist yet, or it exists but is still hidden.
    EXPECT_TRUE(!early || !IsWindowVisible(early));
    // The same command that a press of OK sends. It is posted, so this thread does not wait while
    // the box closes, and the dialog can come up only after the box has been answered.
    PostMessageA(box, WM_COMMAND, IDOK, 0);

    DialogDriver d;
    ASSERT_TRUE(d.Find(" Updater", 20000));
    EXPECT_EQ(d.Rows(), 0);
    EXPECT_FALSE(d.Enabled(1005));
    EXPECT_TRUE(d.Shot("null-settings.png"));
    d.PressKey(VK_ESCAPE);
    ASSERT_TRUE(host.WaitReturned(10000));
}

TEST_F(UpdaterDialogTest, EscWhileDownloadingEndsTheCallAndTheHostGoesOn) {
    // No package, and big enough to take seconds on /slow/.
    WriteFileBytes(HttpRoot() + "winui-esc-big.upd", PatternBytes(128 * 1024, 12345));
    WriteFileBytes(HttpRoot() + "winui-esc.cat", "{\nID: 1\nname: \"Big pack\"\nurl: " +
                                                         HttpUrl("slow/winui-esc-big.upd") + "\nsize: \"128 KB\"\n}\n");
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
    // Both signs are asked for in one condition, so the wait ends only when the button's text and
    // the row agree that the download is under way.
    ASSERT_TRUE(WaitUntil(10000, [&] { return d.Text(1014) == "Abort" && d.Cell(0, 4) == "Downloading.."; }))
            << d.Text(1006);
    EXPECT_FALSE(d.Enabled(1004));
    EXPECT_FALSE(d.Enabled(1005));
    EXPECT_TRUE(d.Shot("esc-1-downloading.png"));

    // Taken before the key goes out, so the time measured below covers the whole way from Esc to
    // the host's return.
    DWORD pressed = GetTickCount();
    d.PressKey(VK_ESCAPE);
    ASSERT_TRUE(host.WaitReturned(30000)) << "PromptUpdater did not return after Esc";
    EXPECT_TRUE(d.Gone());
    // The host goes on: it unloaded the library, and this thread still runs.
    EXPECT_LT(GetTickCount() - pressed, 30000u);
    // Null means that the module is no longer loaded in this process, so the host's unloading
    // really took effect.
    EXPECT_EQ(GetModuleHandleA("MoxUpdater.dll"), nullptr);
    // Under Wine the cancelled transfer cannot be stopped and runs on (about 4 s at 32 KiB/s):
    // nothing of the unloaded library may run when it ends.
    Sleep(5000);
    SUCCEED() << "the process outlived the cancelled transfer";
}

TEST_F(UpdaterDialogTest, PublisherKeyInTheGameFolderWantsASignedList) {
    // The publisher's key pair and a signed list, made with the Windows updtool.
    const std::string game = dir.Path() + "game/";
    // The same path as settings[4]. It must exist before keygen runs, because the public key is
    // written into it.
    CreateDirectoryA(game.c_str(), nullptr);
    WriteFileBytes(dir.File("gamma.txt"), "gamma payload\n");
    const std::string package = HttpRoot() + "winui-gamma.upd";
    ASSERT_EQ(RunUpdtool("pack -o \"" + package + "\" --file \"" + dir.File("gamma.txt") +
                         "\" --name Gamma --id 31 --dest \"<INSTALLDIR>/data\""),
              0);
    // The public half goes into the game folder, where the dialog finds it and from then on wants
    // a signature. The secret half stays outside that folder and is used to sign the catalog.
    ASSERT_EQ(RunUpdtool("keygen -W -p \"" + game + "publisher.pub\" -s \"" + dir.File("publisher.key") + "\""), 0);
    std::string digest;
    uint64_t bytes = 0;
    // The digest and byte count are taken from the finished package, so the entry describes
    // exactly the file that the server hands out.
    ASSERT_TRUE(Sha256File(package, digest, bytes));
    const std::string catalog = HttpRoot() + "winui-signed.cat";
    WriteFileBytes(catalog, "{\nID: 31\nname: Gamma\nurl: " + HttpUrl("winui-gamma.upd") + "\nsha256: " + digest +
                                    "\nbytes: " + std::to_string(bytes) + "\n}\n");
    // Signing has to follow the last write to the catalog, since a later change makes the check
    // fail, as the second half of the test shows.
    ASSERT_EQ(RunUpdtool("sign \"" + catalog + "\" -s \"" + dir.File("publisher.key") + "\" --serial 1"), 0);

    std::vector<std::string> settings = Settings("SignedTest", HttpUrl("winui-signed.cat"));
    settings[3] += "/" + std::to_string(GetTickCount());
    {
        // The inner scope ends the first host and driver before the second pair starts. Both runs
        // use the same settings, so the catalog is all that differs between them.
        HostThread host(Library(), settings);
        ASSERT_TRUE(host.Start());
        DialogDriver d;
        ASSERT_TRUE(d.Find("SignedTest Updater", 20000)) << host.error;
        ASSERT_TRUE(d.WaitIdle(20000));
        EXPECT_EQ(d.Text(1006), "There's 1 new update available!");
        EXPECT_EQ(d.Rows(), 1);
        d.PressKey(VK_ESCAPE);
        ASSERT_TRUE(host.WaitReturned(10000));
    }

    // Changed after signing: nothing of it is offered.
    std::ofstream(catalog, std::ios::app) << "; changed\n";
    HostThread host(Library(), settings);
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("SignedTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    EXPECT_EQ(d.Text(1006), "The update list failed its signature check.");
    EXPECT_EQ(d.Rows(), 0);
    EXPECT_TRUE(d.Shot("signed-refused.png"));
    d.PressKey(VK_ESCAPE);
    ASSERT_TRUE(host.WaitReturned(10000));
}

// The game's window is the dialog's owner: disabled under it, centred behind it, active after.
TEST_F(UpdaterDialogTest, DialogIsOwnedByAndCentredOnTheGamesWindow) {
    // Nothing is installed in this test, so the package's address need not lead to a file.
    WriteFileBytes(HttpRoot() + "winui-owner.cat", "{\nID: 1\nname: Pack\nurl: " + HttpUrl("none.upd") + "\n}\n");
    HostThread host(Library(), Settings("OwnerTest", HttpUrl("winui-owner.cat")));
    const RECT game = {140, 90, 1040, 790};
    ASSERT_TRUE(host.StartWithWindow(game));
    DialogDriver d;
    ASSERT_TRUE(d.Find("OwnerTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_NE(host.window, nullptr);
    EXPECT_EQ(GetWindow(d.Window(), GW_OWNER), host.window);
    // The owner is disabled while the dialog is up, which is what makes the dialog modal to the
    // game.
    EXPECT_FALSE(IsWindowEnabled(host.window));
    RECT shown = {}, around = {};
    GetWindowRect(d.Window(), &shown);
    GetWindowRect(host.window, &around);
    // Centres are compared with the owner's real rectangle and not with the one asked for. If it
    // was granted as asked, the centre is (140 + 1040) / 2 = 590 across and (90 + 790) / 2 = 440
    // down. The 2 pixels of slack take up the rounding of the halves.
    EXPECT_NEAR((shown.left + shown.right) / 2, (around.left + around.right) / 2, 2);
    EXPECT_NEAR((shown.top + shown.bottom) / 2, (around.top + around.bottom) / 2, 2);
    EXPECT_TRUE(SaveScreenshot(nullptr, ShotPath("owner-centred.png")));

    d.Click(1014);
    ASSERT_TRUE(host.WaitReturned(10000));
    // Both values are read after WaitReturned, when the host has finished with the call. The game
    // must be enabled again and be the active window, or the player would be left with a window
    // that takes no input.
    EXPECT_TRUE(host.enabledAfter);
    EXPECT_TRUE(host.activeAfter);
}

// 30 rows bring a vertical scroll bar; the columns shrink so that no horizontal one follows.
// The first update's description is longer than its pane, which then scrolls.
TEST_F(UpdaterDialogTest, ThirtyUpdatesFitTheListAndALongDescriptionScrolls) {
    std::string catalog;
    std::string longText;
    // Twelve times 68 characters make 816, more than the pane can show at once.
    for (int i = 0; i < 12; ++i) longText += "This pack brings new maps, new tunes and fixes for many old faults. ";
    // The ids run from 1 and the rows from 0, so row 0 carries the long description of id 1 and
    // row 1 the short one of id 2.
    for (int id = 1; id <= 30; ++id) {
        catalog += "{\nID: " + std::to_string(id) + "\nname: \"Update number " + std::to_string(id) +
                   " with a long name\"\ndesc: \"" + (id == 1 ? longText : "Short.") +
                   "\"\nurl: " + HttpUrl("none-" + std::to_string(id) + ".upd") + "\nsize: \"12.5 MB\"\n}\n";
    }
    WriteFileBytes(HttpRoot() + "winui-thirty.cat", catalog);
    HostThread host(Library(), Settings("ThirtyTest", HttpUrl("winui-thirty.cat")));
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("ThirtyTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_EQ(d.Rows(), 30);
    HWND list = d.Control(1000);
    LONG style = GetWindowLongA(list, GWL_STYLE);
    EXPECT_TRUE(style & LVS_OWNERDATA) << "the list asks for the rows it draws";
    EXPECT_TRUE(style & WS_VSCROLL);
    EXPECT_FALSE(style & WS_HSCROLL);
    RECT client = {};
    // The client area leaves out the scroll bar and starts at 0, so client.right is the width that
    // the columns have to share.
    GetClientRect(list, &client);
    int total = 0;
    for (int c = 0; c < 5; ++c) total += static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, c, 0));
    // The five columns may fall short of the client width by up to 4 pixels but not exceed it: at
    // a width of 600, sums from 596 to 600 pass. One pixel more would bring a horizontal bar.
    EXPECT_LE(total, client.right);
    EXPECT_GE(total, client.right - 4);
    EXPECT_TRUE(d.Shot("thirty-updates.png"));

    // Column 2 is the name. A click there picks the row and shows its description, while ticking
    // takes a click in column 0.
    d.ClickCell(0, 2);
    ASSERT_TRUE(WaitUntil(5000, [&] {
        return d.Text(1016).rfind("Update number 1 with a long name\r\nThis pack", 0) == 0;
    })) << d.Text(1016);
    EXPECT_TRUE(GetWindowLongA(d.Control(1016), GWL_STYLE) & WS_VSCROLL) << "the long text scrolls";
    EXPECT_EQ(d.CellImage(0, 0), 0) << "a click on the name does not tick";
    // Sent and not posted, so the pane has already scrolled when its first visible line is asked
    // for.
    SendMessageA(d.Control(1016), WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_GT(SendMessageA(d.Control(1016), EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    EXPECT_TRUE(d.Shot("long-description.png"));

    d.ClickCell(1, 2);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.Text(1016) == "Update number 2 with a long name\r\nShort."; }))
            << d.Text(1016);
    // The bar must go again when the text fits, and not stay from the longer description before.
    EXPECT_FALSE(GetWindowLongA(d.Control(1016), GWL_STYLE) & WS_VSCROLL) << "a short text does not";
    d.Click(1014);
    ASSERT_TRUE(host.WaitReturned(10000));
}

// A package that arrives damaged fails its install; its row must not keep "Installing..".
TEST_F(UpdaterDialogTest, AFailedInstallLeavesNoRowInstalling) {
    // Patterned bytes and not a package, so the download succeeds and the failure comes at the
    // install.
    WriteFileBytes(HttpRoot() + "winui-broken.upd", PatternBytes(2048, 777));
    WriteFileBytes(HttpRoot() + "winui-broken.cat",
                   "{\nID: 5\nname: Broken\nurl: " + HttpUrl("winui-broken.upd") + "\nsize: \"2 Kb\"\n}\n");
    std::vector<std::string> settings = Settings("BrokenTest", HttpUrl("winui-broken.cat"));
    settings[3] += "/" + std::to_string(GetTickCount());
    HostThread host(Library(), settings);
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("BrokenTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_EQ(d.Rows(), 1);
    d.Click(1017);   // Show All: the failed row stays in sight
    d.ClickCell(0, 0);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.Enabled(1005); }));
    d.Click(1005);

    std::string text;
    HWND box = FindMessageBox("Error", text);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(text.find("Broken"), std::string::npos) << text;
    // The box is answered before the status text is waited for, since it holds up the dialog until
    // then.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitUntil(20000, [&] { return d.Text(1006) == "There was a problem installing update: Broken"; }))
            << d.Text(1006);
    ASSERT_TRUE(d.WaitIdle(5000));
    for (int row = 0; row < d.Rows(); ++row) EXPECT_NE(d.Cell(row, 4), "Installing..") << row;
    // The row must go back to the state it had before the attempt.
    EXPECT_EQ(d.Cell(0, 4), "Not Installed");
    d.Click(1014);
    ASSERT_TRUE(host.WaitReturned(10000));
}

// A click disables the button under the pointer; the keys must go on working: the focus goes
// to the list, which Down, Space and Esc then work as a player would use them.
TEST_F(UpdaterDialogTest, KeysGoOnWorkingAfterAClickedButtonIsDisabled) {
    // Both entries share one address with no package behind it: the list is complete, but an
    // install ends in a failed download.
    WriteFileBytes(HttpRoot() + "winui-keys.cat",
                   "{\nID: 41\nname: Base\ndesc: \"The base pack.\"\nurl: " + HttpUrl("winui-keys-none.upd") +
                           "\n}\n{\nID: 42\nname: Maps\ndesc: \"More maps.\"\nurl: " + HttpUrl("winui-keys-none.upd") +
                           "\ndeps: 41\n}\n");
    std::vector<std::string> settings = Settings("KeysTest", HttpUrl("winui-keys.cat"));
    settings[3] += "/" + std::to_string(GetTickCount());
    HostThread host(Library(), settings);
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("KeysTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_EQ(d.Rows(), 2);

    d.ClickButton(1004);   // Refesh List: disabled while the list is fetched again
    ASSERT_TRUE(d.WaitIdle(20000));
    // Keys go to the focused window, and a disabled button takes none. Focus left on the button
    // would make the keys below go nowhere.
    ASSERT_TRUE(WaitUntil(2000, [&] { return d.FocusedId() == 1000; })) << "focus on " << d.FocusedId();
    // Two presses end on row 1 wherever the list begins: with no row focused the way is 0, then 1,
    // and from row 0 it is 1, where a list of two rows stops.
    d.TypeKey(VK_DOWN);
    d.TypeKey(VK_DOWN);
    ASSERT_TRUE(WaitUntil(2000, [&] { return d.FocusedRow() == 1; })) << d.FocusedRow();
    d.TypeKey(VK_SPACE);
    ASSERT_TRUE(WaitUntil(2000, [&] { return d.CellImage(1, 0) == 1; }));
    EXPECT_EQ(d.CellImage(0, 0), 1) << "the requirement comes along";
    EXPECT_NE(d.Text(1016).find("More maps."), std::string::npos) << d.Text(1016);
    EXPECT_TRUE(d.Enabled(1005));
    EXPECT_TRUE(d.Shot("keys-1-ticked.png"));
    d.TypeKey(VK_UP);
    d.TypeKey(VK_SPACE);   // unticking the base unticks what needs it
    // Ticks follow the requirement both ways: ticking Maps brought Base along, and unticking Base
    // takes Maps with it, so nothing stays ticked without what it needs.
    ASSERT_TRUE(WaitUntil(2000, [&] { return d.CellImage(0, 0) == 0 && d.CellImage(1, 0) == 0; }));
    // Ticks Base alone, to give the install button something to work on.
    d.TypeKey(VK_SPACE);
    ASSERT_TRUE(WaitUntil(2000, [&] { return d.CellImage(0, 0) == 1; }));

    // The install button, clicked: disabled at once, the download fails, the keys still work.
    d.ClickButton(1005);
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_TRUE(WaitUntil(2000, [&] { return d.FocusedId() == 1000; })) << "focus on " << d.FocusedId();
    EXPECT_TRUE(d.Shot("keys-2-after-install.png"));
    d.TypeKey(VK_ESCAPE);
    ASSERT_TRUE(host.WaitReturned(10000)) << "Esc did not close the dialog";
}

// A run-type update whose program works for 4 s: the dialog answers throughout, says what it
// installs, lets nothing start or close it, and is the active window again afterwards.
TEST_F(UpdaterDialogTest, ARunningInstallIsShownAndTheDialogKeepsAnswering) {
    const char* sleeper = std::getenv("MOX_WINUI_SLEEPER");
    ASSERT_EQ(RunUpdtool("pack -o \"" + HttpRoot() + "winui-run.upd\" --file \"" +
                         (sleeper ? sleeper : MOX_DEFAULT_MOX_WINUI_SLEEPER) +
                         "\" --name \"Slow runner\" --id 51 --type run --dest \"<INSTALLDIR>\""),
              0);
    WriteFileBytes(HttpRoot() + "winui-run.cat",
                   "{\nID: 51\nname: \"Slow runner\"\nurl: " + HttpUrl("winui-run.upd") + "\n}\n");
    std::vector<std::string> settings = Settings("RunTest", HttpUrl("winui-run.cat"));
    settings[3] += "/" + std::to_string(GetTickCount());
    CreateDirectoryA(settings[4].c_str(), nullptr);
    HostThread host(Library(), settings);
    ASSERT_TRUE(host.StartWithWindow(RECT{100, 80, 1000, 780}));
    DialogDriver d;
    ASSERT_TRUE(d.Find("RunTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_EQ(d.Rows(), 1);
    d.ClickCell(0, 0);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.Enabled(1005); }));
    d.ClickButton(1005);

    // The status text names the update and marks the moment when the program runs, so the
    // measuring below starts inside its 4 s.
    ASSERT_TRUE(WaitUntil(20000, [&] { return d.Text(1006) == "Installing update: Slow runner"; })) << d.Text(1006);
    EXPECT_EQ(d.Cell(0, 4), "Installing..");
    EXPECT_TRUE(SaveScreenshot(nullptr, ShotPath("run-1-installing.png")));
    DWORD started = GetTickCount();
    int answered = 0, asked = 0;
    // 2.5 s end well before the program's 4 s do. With a pause of 200 ms there are at most 13
    // questions, at 0, 200 and so on up to 2400 ms, and one left unanswered fails the test.
    while (GetTickCount() - started < 2500) {
        ++asked;
        if (d.Answers(1000)) ++answered;
        Sleep(200);
    }
    EXPECT_EQ(answered, asked) << "the dialog stopped answering during the install";
    EXPECT_FALSE(d.Enabled(1014));
    EXPECT_FALSE(d.Enabled(1004));
    EXPECT_FALSE(d.Enabled(1005));
    d.TypeKey(VK_ESCAPE);   // nothing closes it before the install ends
    d.ClickButton(1014);
    ASSERT_TRUE(WaitUntil(20000, [&] { return d.Text(1006) == "You have installed all available updates for now!"; }))
            << d.Text(1006);
    // Esc and the click came during the install. That the window is still there after it shows
    // that they were dropped, not kept and acted on later.
    EXPECT_FALSE(d.Gone());
    EXPECT_FALSE(host.Returned());
    ASSERT_TRUE(d.WaitIdle(5000));
    // The program's console window took the activation; the dialog has it back.
    EXPECT_TRUE(WaitUntil(3000, [&] { return GetForegroundWindow() == d.Window(); }))
            << "foreground " << GetForegroundWindow();
    EXPECT_TRUE(SaveScreenshot(nullptr, ShotPath("run-2-installed.png")));
    d.TypeKey(VK_ESCAPE);
    ASSERT_TRUE(host.WaitReturned(10000)) << "Esc did not close the dialog";
    EXPECT_TRUE(host.enabledAfter);
    EXPECT_TRUE(host.activeAfter);
}

// A name longer than its column: the row cuts it, the pane's first line and the row's tooltip
// show it whole.
TEST_F(UpdaterDialogTest, ALongNameIsWholeInThePaneAndInTheRowsTooltip) {
    const std::string name = "Harbour lights at night with ships, cranes and a turning lighthouse";
    WriteFileBytes(HttpRoot() + "winui-long.cat", "{\nID: 61\nname: \"" + name + "\"\ndesc: \"Lights.\"\nurl: " +
                                                          HttpUrl("winui-long-none.upd") + "\n}\n");
    HostThread host(Library(), Settings("LongTest", HttpUrl("winui-long.cat")));
    ASSERT_TRUE(host.Start());
    DialogDriver d;
    ASSERT_TRUE(d.Find("LongTest Updater", 20000)) << host.error;
    ASSERT_TRUE(d.WaitIdle(20000));
    ASSERT_EQ(d.Rows(), 1);
    HWND list = d.Control(1000);
    // Measured by the list itself, in its own font. Were the name to fit the column, there would
    // be nothing cut and no reason for a tooltip, so the test stops here in that case.
    const int needed =
            static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(name.c_str())));
    ASSERT_GT(needed, static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, 2, 0))) << "the name must be cut";

    d.ClickCell(0, 2);
    ASSERT_TRUE(WaitUntil(5000, [&] { return d.Text(1016) == name + "\r\nLights."; })) << d.Text(1016);
    // The pointer rests on the row: its tooltip comes up with the whole name.
    RECT cell = {};
    // The message reads its question from the rectangle it fills: top holds the subitem, 3 being
    // the size column, and left the part wanted. All four fields then come back as client
    // coordinates of that cell in row 0.
    cell.top = 3;
    cell.left = LVIR_BOUNDS;
    SendMessageA(list, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&cell));
    POINT pt = {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    // LeftClickAt and SetCursorPos both take screen points, while the cell was given relative to
    // the list.
    ClientToScreen(list, &pt);
    LeftClickAt(pt);
    // Small moves of 1 pixel give the list fresh mouse messages while the pointer stays in the
    // same cell.
    for (int dx = 1; dx <= 3; ++dx) {
        Sleep(150);
        SetCursorPos(pt.x + dx, pt.y);
    }
    // The tooltip shown for the dialog's thread, and its text.
    const DWORD dialogThread = GetWindowThreadProcessId(d.Window(), nullptr);
    std::string shown;
    EXPECT_TRUE(WaitUntil(5000,
                          [&] {
                              // Each call goes on from the window found before, starting with null
                              // for the first, until none is left.
                              for (HWND tip = nullptr;
                                   (tip = FindWindowExA(nullptr, tip, TOOLTIPS_CLASSA, nullptr)) != nullptr;) {
                                  // A tooltip window exists while it is hidden too, so being found
                                  // does not mean that it is shown.
                                  if (GetWindowThreadProcessId(tip, nullptr) != dialogThread || !IsWindowVisible(tip))
                                      continue;
                                  char text[256] = {};
                                  GetWindowTextA(tip, text, sizeof text);
                                  // Keeps the last text seen, so a failure can print what the
                                  // tooltip said instead.
                                  shown = text;
                                  if (shown == name) return true;
                              }
                              return false;
                          }))
            << "tooltip: " << shown;
    EXPECT_TRUE(SaveScreenshot(nullptr, ShotPath("long-name-tooltip.png")));
    d.Click(1014);
    ASSERT_TRUE(host.WaitReturned(10000));
}

}   // namespace

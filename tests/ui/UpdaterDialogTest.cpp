// The updater dialog's logic on the headless toolkit: modes, list rows, clicks, reports, teardown.
#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit_headless.h"

#include "installer/Package.h"
#include "model/TUDRecord.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the strings behind the settings record. Info() passes c_str() pointers into these members,
// so they stay valid only while this object lives and its strings are unchanged. A test therefore
// edits the fields before it calls Run, not from inside the script.
struct Settings {
    std::string program = "Racer";
    std::string catalog;
    std::string downloads;
    std::string key = "Software/MoxTest/Dialog";
    std::string install;
    UDINFO_DLLSAFE Info() const {
        return UDINFO_DLLSAFE{program.c_str(), catalog.c_str(), downloads.c_str(), key.c_str(), install.c_str()};
    }
};

// Fixture for one dialog with its registry store, download folder and game folder below the test's
// temporary directory. The members are destroyed in reverse order, so the dialog goes first, while
// the message box recorder and the settings still exist.
class DialogTest : public TempDirTest {
protected:
    void SetUp() override {
        SetRegistryStoreRoot(dir.File("registry"));
        settings.downloads = dir.File("downloads/");
        settings.install = dir.File("game/");
    }
    // These three settings are global to the toolkit and the registry store, not to the fixture,
    // so each is put back for the next test. The script has to be cleared because the stored
    // lambda refers to Run's parameter, which is gone once Run has returned. A width of -1 gives
    // the list its layout width again.
    void TearDown() override {
        SetHeadlessScript(nullptr);
        SetHeadlessClientWidth(IDC_LIST_UPDATES, -1);
        SetRegistryStoreRoot("");
    }

    // Runs the dialog; the script runs inside its modal loop. With no catalog address the first
    // refresh is refused at once ("Invalid URL"), which leaves the dialog idle with no records.
    void Run(const std::function<void()>& script) {
        // Capturing script by reference is enough because dialog.Run blocks until the modal loop
        // is over. The loop also ends when the script returns without having ended the dialog, so
        // a script need not click "Done" or press a key to finish.
        SetHeadlessScript([&](ToolkitDialog&) { script(); });
        dialog.Run(settings.Info());
    }

    // Puts a record straight into the engine, bypassing catalog and download folder. The array
    // stores the raw pointer and the record is not freed here. The list does not notice the new
    // record: a test calls FillList afterwards to get a row. The size text is made from the id, so
    // id 9 shows as "(9 KB)".
    TUDRecord* Add(int id, const std::string& name, int status, std::vector<int32_t> requires = {},
                   const std::string& description = "") {
        auto* record = new TUDRecord(status);
        record->id = id;
        record->name = name;
        record->requires = std::move(requires);
        record->description = description;
        record->sizeText = "(" + std::to_string(id) + " KB)";
        dialog.engine.records.Add(record);
        return record;
    }

    // Reads the names back from the control rather than from the engine, so it sees filtering and
    // row order as a user would. The list's columns are 0 for the tick image, 1 for the status
    // image, 2 for the name, 3 for the size and 4 for the status text.
    std::vector<std::string> ShownNames() const {
        std::vector<std::string> names;
        for (int row = 0; row < dialog.ListItemCount(IDC_LIST_UPDATES); ++row)
            names.push_back(dialog.ListItemText(IDC_LIST_UPDATES, row, 2));
        return names;
    }
    // The tick is only an image in column 0. The selection itself is kept in engine.selection,
    // which is why tests check both.
    int CheckImage(int row) const { return dialog.ListItemImage(IDC_LIST_UPDATES, row, 0); }
    bool Idle() const { return dialog.uiMode == MODE_IDLE; }

    RecordingMessageBoxes boxes;
    Settings settings;
    UpdaterDialog dialog;
};

// Builds one catalog block in the text form the engine parses. The id also serves as the size, so
// id 2 gives size "2 KB", which the list shows as "(2 KB)". The deps line is left out altogether
// when there are none, rather than written empty.
std::string CatalogEntry(int id, const std::string& name, const std::string& url, const std::string& deps = "") {
    std::string entry = "{\nID: " + std::to_string(id) + "\nname: \"" + name + "\"\nurl: " + url + "\nsize: \"" +
                        std::to_string(id) + " KB\"\ndesc: \"About " + name + "\"\n";
    // deps is the raw text after the colon. The start-up test passes "1", which makes the car pack
    // require the track pack.
    if (!deps.empty()) entry += "deps: " + deps + "\n";
    return entry + "}\n";
}

// Checks two moments of one run: the state before any report has been dispatched, and the state
// after pumping until the dialog is idle. The catalog is a local file, and the package addresses
// are never fetched because the test does not click install.
TEST_F(DialogTest, StartUpIsBusyAndCancellableUntilTheCatalogArrives) {
    WriteFileBytes(dir.File("updates.cat"), CatalogEntry(1, "Track pack", "http://127.0.0.1:1/track.upd") +
                                                    CatalogEntry(2, "Car pack", "http://127.0.0.1:1/car.upd", "1"));
    settings.catalog = "file://" + dir.File("updates.cat");
    // The expectations live inside the script, so a script that never ran would pass unnoticed.
    // The flag is checked after Run to rule that out.
    bool ran = false;
    Run([&] {
        ran = true;
        // An ASSERT inside the lambda leaves only the lambda. A box at this point means the
        // refresh was refused, and the later checks would then only add noise.
        ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
        EXPECT_EQ(dialog.GetTitle(), "Racer Updater");
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "Connecting to server..");
        EXPECT_EQ(dialog.GetControlText(IDC_BTN_DONE), "Abort");
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_DONE));
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_REFRESH));
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        EXPECT_TRUE(dialog.AnimationIsPlaying(IDC_ANIMATE));
        EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), "");
        EXPECT_EQ(dialog.GetCheck(IDC_CHECK_SHOWALL), 0);
        int low = -1, high = -1;
        dialog.ProgressRange(IDC_PROGRESS_BAR, low, high);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, 10000);
        EXPECT_EQ(dialog.ListExtendedStyle(IDC_LIST_UPDATES), LISTEX_FULLROWSELECT | LISTEX_SUBITEMIMAGES);
        // The icons are compared by position because the IMAGE_ constants used for rows are
        // indexes into this list. A changed order would show wrong pictures without any other
        // failure.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(HeadlessListIcon(dialog, IDC_LIST_UPDATES, i), UpdaterDialog::listIcons[i]);

        // The refresh reports back through the dialog's loop, so nothing changes until the loop is
        // pumped. If the condition is not met in time the call returns false and the script stops
        // here.
        ASSERT_TRUE(HeadlessPumpUntil(
                dialog, [&] { return Idle(); }, 20000));
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "There are 2 new updates available!");
        EXPECT_EQ(dialog.GetControlText(IDC_BTN_DONE), "Done");
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_REFRESH));
        // Being idle is not enough for the install button: nothing is ticked yet, so it stays
        // disabled.
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        EXPECT_FALSE(dialog.AnimationIsPlaying(IDC_ANIMATE));
        EXPECT_EQ(dialog.ProgressPos(IDC_PROGRESS_BAR), 0);
        EXPECT_EQ(ShownNames(), (std::vector<std::string>{"Track pack", "Car pack"}));
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 1, 3), "(2 KB)");

        // Ticking the car pack brings the track pack along and enables the install button.
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 1, 0);
        EXPECT_EQ(CheckImage(0), IMAGE_CHECKED);
        EXPECT_EQ(CheckImage(1), IMAGE_CHECKED);
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), "Car pack\nAbout Car pack\n\nRequires: \n   Track pack");

        // "Done" ends the dialog.
        EXPECT_TRUE(HeadlessClick(dialog, IDC_BTN_DONE));
        EXPECT_TRUE(HeadlessEnded(dialog));
    });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(dialog.HasWindow());
}

// The title is the program name followed by " Updater", so an empty name leaves the leading space.
// The empty catalog address is refused during start-up, which is why the dialog is already idle
// when the script begins, without any pumping.
TEST_F(DialogTest, EmptySettingsGiveABareTitleAndAnIdleDialog) {
    settings = Settings{"", "", "", "", ""};
    Run([&] {
        EXPECT_EQ(dialog.GetTitle(), " Updater");
        EXPECT_TRUE(Idle());
        EXPECT_EQ(dialog.GetControlText(IDC_BTN_DONE), "Done");
        EXPECT_EQ(dialog.ListItemCount(IDC_LIST_UPDATES), 0);
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
    });
    // Exactly one box: the refused refresh is reported once, and the other empty settings cause no
    // box of their own.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Invalid URL");
}

TEST_F(DialogTest, ColumnWidthsFollowTheListsClientWidth) {
    struct Case {
        int clientWidth;
        int update, size, status;
    };
    // The two image columns take 20 + 16 = 36 pixels, and the rest is split 40, 30 and 30 percent,
    // rounded down. A width of 436 leaves 400, giving 160, 120 and 120. The layout's own list has
    // a client width of 326, which leaves 290 and gives 116, 87 and 87. A width of 37 leaves one
    // pixel, too little for any share, and 10 would leave -26, which counts as zero.
    const Case cases[] = {
            {436, 160, 120, 120}, {-1, 116, 87, 87},   // the layout's own 220 DLU list: 330 px less its border
            {136, 40, 30, 30},   // whole tenths, where floating point could land just below
            {37, 0, 0, 0},        {10, 0, 0, 0},   // narrower than the image columns: no negative widths
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clientWidth);
        // The width has to be set before the dialog runs, because the columns are already sized
        // when the script starts. Each case therefore gets a dialog of its own.
        SetHeadlessClientWidth(IDC_LIST_UPDATES, c.clientWidth);
        UpdaterDialog local;
        SetHeadlessScript([&](ToolkitDialog&) {
            // The count is asserted first, so that a missing column is reported as such and not as
            // a row of wrong widths.
            ASSERT_EQ(local.ListColumnCount(IDC_LIST_UPDATES), 5);
            EXPECT_EQ(local.ListColumnWidth(IDC_LIST_UPDATES, 0), 20);
            EXPECT_EQ(local.ListColumnWidth(IDC_LIST_UPDATES, 1), 16);
            EXPECT_EQ(local.ListColumnWidth(IDC_LIST_UPDATES, 2), c.update);
            EXPECT_EQ(local.ListColumnWidth(IDC_LIST_UPDATES, 3), c.size);
            EXPECT_EQ(local.ListColumnWidth(IDC_LIST_UPDATES, 4), c.status);
        });
        local.Run(settings.Info());
    }
}

// The install button needs both idle mode and a non-empty selection, refresh needs idle mode, and
// the third button is enabled in every mode except MODE_BUSY.
TEST_F(DialogTest, ModesEnableAndLabelTheButtons) {
    Run([&] {
        struct Case {
            int mode;
            bool selected;
            bool refresh, install, third;
            const char* label;
        };
        // The order of the cases matters, since all of them run on the same dialog. MODE_BUSY does
        // not touch the label, so it shows what the case before it left: "Done" after the idle
        // case, "Abort" after the cancellable one.
        const Case cases[] = {
                {MODE_BUSY_CANCELLABLE, true, false, false, true, "Abort"},
                {MODE_IDLE, false, true, false, true, "Done"},
                {MODE_IDLE, true, true, true, true, "Done"},
                {MODE_BUSY, true, false, false, false, "Done"},   // the label stays
                {MODE_BUSY_CANCELLABLE, false, false, false, true, "Abort"},
                {MODE_BUSY, false, false, false, false, "Abort"},
        };
        TUDRecord* record = Add(1, "One", STATUS_AVAILABLE);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " selected " << c.selected);
            // The selection is changed behind the dialog's back, so it has to be in place before
            // SetUiMode, which is where the install button is worked out again.
            dialog.engine.selection.RemoveAll();
            if (c.selected) dialog.engine.selection.Add(record);
            dialog.SetUiMode(c.mode);
            EXPECT_EQ(dialog.uiMode, c.mode);
            EXPECT_EQ(dialog.IsControlEnabled(IDC_BTN_REFRESH), c.refresh);
            EXPECT_EQ(dialog.IsControlEnabled(IDC_BTN_INSTALL), c.install);
            EXPECT_EQ(dialog.IsControlEnabled(IDC_BTN_DONE), c.third);
            EXPECT_EQ(dialog.GetControlText(IDC_BTN_DONE), c.label);
        }
        dialog.engine.selection.RemoveAll();
    });
}

// FillList walks the engine's records in order and skips installed and failed ones unless showAll
// is set. Of the four records here, two are shown at first and all four after the box is ticked.
TEST_F(DialogTest, FillListHidesInstalledAndInvalidUnlessShowAllAndReusesRows) {
    Run([&] {
        TUDRecord* installed = Add(1, "Installed one", STATUS_INSTALLED);
        TUDRecord* downloaded = Add(2, "Downloaded", STATUS_DOWNLOADED);
        Add(3, "Broken", STATUS_FAILED);
        TUDRecord* available = Add(4, "Offered", STATUS_AVAILABLE);
        dialog.FillList();
        EXPECT_EQ(ShownNames(), (std::vector<std::string>{"Downloaded", "Offered"}));
        // Each row carries a pointer to its record, which is how a click or a report finds its way
        // between row and record. The pointer has to follow when a row is reused: row 0 holds the
        // downloaded record here and the installed one after Show All.
        EXPECT_EQ(dialog.ListItemData(IDC_LIST_UPDATES, 0), downloaded);
        EXPECT_EQ(dialog.ListItemData(IDC_LIST_UPDATES, 1), available);
        dialog.ListSelectRow(IDC_LIST_UPDATES, 1);

        // Clicking the box goes through the dialog's own handler, which updates showAll and fills
        // the list again, so no FillList call is needed here.
        EXPECT_TRUE(HeadlessClick(dialog, IDC_CHECK_SHOWALL));
        EXPECT_EQ(dialog.showAll, 1);
        EXPECT_EQ(ShownNames(), (std::vector<std::string>{"Installed one", "Downloaded", "Broken", "Offered"}));
        EXPECT_EQ(dialog.ListItemData(IDC_LIST_UPDATES, 0), installed);
        // Rows are reused in place: the selection stays on row 1, now another record.
        EXPECT_EQ(dialog.ListSelectedRow(IDC_LIST_UPDATES), 1);

        EXPECT_TRUE(HeadlessClick(dialog, IDC_CHECK_SHOWALL));
        EXPECT_EQ(dialog.showAll, 0);
        EXPECT_EQ(ShownNames(), (std::vector<std::string>{"Downloaded", "Offered"}));

        // An empty engine empties the list.
        for (int i = 0; i < dialog.engine.records.GetSize(); ++i) delete dialog.engine.records[i];
        // The array holds plain pointers and RemoveAll does not delete them, hence the loop before
        // it. Until FillList has run, the rows still point at the freed records, so FillList must
        // drop surplus rows without reading their data.
        dialog.engine.records.RemoveAll();
        dialog.FillList();
        EXPECT_EQ(dialog.ListItemCount(IDC_LIST_UPDATES), 0);
    });
}

// The record's status is looked at first: failed and installed rows look the same in any mode,
// active or not. For the others the mode counts only if the row is active, giving "Downloading.."
// when cancellable and "Installing.." when busy. An idle mode or an inactive row gives "Not
// Installed" with the image for the status.
TEST_F(DialogTest, RowTextsAndImagesForEveryStatusAndMode) {
    Run([&] {
        struct Case {
            int status;
            bool active;
            int mode;
            const char* text;
            int image;
        };
        const Case cases[] = {
                {STATUS_FAILED, true, MODE_BUSY_CANCELLABLE, "-Invalid-", IMAGE_FAILED},
                {STATUS_INSTALLED, true, MODE_BUSY, "Installed!", IMAGE_INSTALLED},
                {STATUS_INSTALLED, false, MODE_IDLE, "Installed!", IMAGE_INSTALLED},
                {STATUS_AVAILABLE, false, MODE_BUSY_CANCELLABLE, "Not Installed", IMAGE_AVAILABLE},
                {STATUS_DOWNLOADED, false, MODE_BUSY, "Not Installed", IMAGE_DOWNLOADED},
                {STATUS_AVAILABLE, true, MODE_IDLE, "Not Installed", IMAGE_AVAILABLE},
                {STATUS_DOWNLOADED, true, MODE_IDLE, "Not Installed", IMAGE_DOWNLOADED},
                {STATUS_AVAILABLE, true, MODE_BUSY_CANCELLABLE, "Downloading..", IMAGE_DOWNLOADING},
                {STATUS_DOWNLOADED, true, MODE_BUSY, "Installing..", IMAGE_INSTALLING},
                {STATUS_AVAILABLE, true, MODE_BUSY, "Installing..", IMAGE_INSTALLING},
        };
        dialog.showAll = 1;
        TUDRecord* record = Add(9, "Nine", STATUS_AVAILABLE);
        dialog.FillList();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "status " << c.status << " active " << c.active << " mode " << c.mode);
            record->status = c.status;
            // The mode is assigned directly so that only UpdateRow reacts to it. SetUiMode would
            // also change buttons, which this test is not about.
            dialog.uiMode = c.mode;
            dialog.UpdateRow(0, c.active);
            EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), c.text);
            EXPECT_EQ(dialog.ListItemImage(IDC_LIST_UPDATES, 0, 1), c.image);
            EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 2), "Nine");
            EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 3), "(9 KB)");
        }
        dialog.uiMode = MODE_IDLE;
        // An update the list offers a patch for fetches the patch: its size is the row's, until
        // the update is installed.
        record->patchUrl = std::string("http://h/nine-patch.upd");
        // The size is shown in decimal megabytes: 1530000 / 1000000 = 1.53. Once the record is
        // installed the row goes back to the record's own sizeText, "(9 KB)".
        record->patchBytes = 1530000;
        for (int status : {STATUS_AVAILABLE, STATUS_INSTALLED}) {
            record->status = status;
            dialog.UpdateRow(0, false);
            EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 3), status == STATUS_AVAILABLE ? "(1.53 MB)" : "(9 KB)");
        }
        // Rows out of range and records not shown are left alone.
        dialog.UpdateRow(1, true);
        dialog.UpdateRow(-1, true);
        // This record is in neither the engine nor the list, so looking up its row finds nothing.
        // That and the null record must leave the list with its single row.
        TUDRecord stray(STATUS_AVAILABLE);
        dialog.UpdateRecordRow(&stray);
        dialog.UpdateRecordRow(nullptr);
        EXPECT_EQ(dialog.ListItemCount(IDC_LIST_UPDATES), 1);
    });
}

// U3 requires U2 and U2 requires U1, so the chain has to be followed in both directions: ticking
// the last one pulls in the other two, and unticking one in the middle drops what depends on it
// but keeps what it needs.
TEST_F(DialogTest, ClicksOnTheCheckColumnFollowRequirements) {
    Run([&] {
        TUDRecord* u1 = Add(1, "U1", STATUS_AVAILABLE, {}, "First");
        TUDRecord* u2 = Add(2, "U2", STATUS_AVAILABLE, {1}, "Second");
        TUDRecord* u3 = Add(3, "U3", STATUS_AVAILABLE, {2}, "Third");
        dialog.FillList();

        HeadlessListClick(dialog, IDC_LIST_UPDATES, 2, 0);
        EXPECT_EQ(dialog.engine.selection.GetSize(), 3);
        // Requirements come before the updates that need them, although U3 was the one clicked.
        EXPECT_EQ(dialog.engine.selection[0], u1);
        EXPECT_EQ(dialog.engine.selection[2], u3);
        for (int row = 0; row < 3; ++row) EXPECT_EQ(CheckImage(row), IMAGE_CHECKED) << row;
        EXPECT_EQ(dialog.ListSelectedRow(IDC_LIST_UPDATES), 2);
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        // The pane names only direct requirements. U1 is ticked too, but it is U2's requirement
        // and is not listed here.
        EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), "U3\nThird\n\nRequires: \n   U2");

        // A click on another column shows the description and leaves the ticks alone.
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 0, 3);
        EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), "U1\nFirst");
        EXPECT_EQ(dialog.engine.selection.GetSize(), 3);
        EXPECT_EQ(CheckImage(0), IMAGE_CHECKED);

        // Unticking U2 takes U3 with it.
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 1, 0);
        EXPECT_EQ(dialog.engine.selection.GetSize(), 1);
        EXPECT_EQ(CheckImage(0), IMAGE_CHECKED);
        EXPECT_EQ(CheckImage(1), IMAGE_UNCHECKED);
        EXPECT_EQ(CheckImage(2), IMAGE_UNCHECKED);

        // Unticking U1 empties the selection and disables the install button.
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 0, -1);
        EXPECT_EQ(dialog.engine.selection.GetSize(), 0);
        EXPECT_EQ(CheckImage(0), IMAGE_UNCHECKED);
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_INSTALL));

        // A click below the rows empties the pane.
        HeadlessListClick(dialog, IDC_LIST_UPDATES, -1, 0);
        EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), "");
        EXPECT_EQ(dialog.engine.selection.GetSize(), 0);
        (void)u2;
    });
}

// The click is ignored for ticking, whatever the row shows. showAll has to be set before FillList
// here, since both records would otherwise be hidden and there would be no row to click.
TEST_F(DialogTest, InstalledAndInvalidRowsCannotBeTicked) {
    Run([&] {
        dialog.showAll = 1;
        Add(1, "Done already", STATUS_INSTALLED);
        Add(2, "Broken", STATUS_FAILED);
        dialog.FillList();
        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(row);
            HeadlessListClick(dialog, IDC_LIST_UPDATES, row, 0);
            EXPECT_EQ(CheckImage(row), IMAGE_UNCHECKED);
            EXPECT_EQ(dialog.engine.selection.GetSize(), 0);
            EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        }
    });
}

// A requirement is listed only if a record with that id exists and is not installed yet. For
// "Big", which needs 1, 2, 99 and 3, the installed 2 and the unknown 99 drop out and Base and Maps
// remain. When none remain, as for "Alone", the heading is left out as well.
TEST_F(DialogTest, DescriptionShowsTheWholeNameAndOnlyRequirementsStillToInstall) {
    Run([&] {
        Add(1, "Base", STATUS_AVAILABLE);
        Add(2, "Patch", STATUS_INSTALLED);
        Add(3, "Maps", STATUS_DOWNLOADED);
        Add(4, "Alone", STATUS_AVAILABLE, {2, 99}, "Needs only installed things");
        Add(5, "Big", STATUS_AVAILABLE, {1, 2, 99, 3}, "Everything");
        // The list cuts a name this long: the pane shows it whole on its first line.
        Add(6, "The harbour at night, with lights, ships and a lighthouse that turns", STATUS_AVAILABLE, {}, "Long");
        dialog.FillList();
        struct Case {
            int row;
            const char* text;
        };
        // Row numbers are not ids minus one: the installed "Patch" is hidden, so the rows are
        // Base, Maps, Alone, Big and the long name. Base has no description, and its pane text is
        // the bare name without a trailing line break.
        const Case cases[] = {
                {2, "Alone\nNeeds only installed things"},
                {3, "Big\nEverything\n\nRequires: \n   Base\n   Maps"},
                {0, "Base"},
                {4, "The harbour at night, with lights, ships and a lighthouse that turns\nLong"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.row);
            // Column 2 is clicked so that the pane changes without ticking anything.
            HeadlessListClick(dialog, IDC_LIST_UPDATES, c.row, 2);
            EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), c.text);
            EXPECT_EQ(dialog.description, c.text);
        }
    });
}

// The tick itself is accepted while a download could be running; only the button has to wait. The
// return to idle mode then enables it, because SetUiMode looks at the selection again.
TEST_F(DialogTest, ListClicksWhileBusyLeaveTheInstallButtonAlone) {
    Run([&] {
        Add(1, "One", STATUS_AVAILABLE);
        dialog.FillList();
        dialog.SetUiMode(MODE_BUSY_CANCELLABLE);
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 0, 0);
        EXPECT_EQ(dialog.engine.selection.GetSize(), 1);
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        dialog.SetUiMode(MODE_IDLE);
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
    });
}

TEST_F(DialogTest, ReportsDriveModeStatusProgressAndAnimation) {
    Run([&] {
        TUDRecord* record = Add(1, "One", STATUS_AVAILABLE);
        dialog.FillList();

        // A null record is allowed and means that the work belongs to no row, as when the catalog
        // is fetched.
        dialog.ReportBusy("Connecting to server..", nullptr, true);
        EXPECT_EQ(dialog.uiMode, MODE_BUSY_CANCELLABLE);
        EXPECT_TRUE(dialog.AnimationIsPlaying(IDC_ANIMATE));

        struct Case {
            float fraction;
            int pos;
        };
        // The position is the fraction of a range of 10000, so 0.33333 gives 3333. Values outside
        // 0 to 1 are clamped to the ends. NaN needs its own handling, since it compares false with
        // both limits and converting it to an integer is undefined; it counts as 0.
        const Case cases[] = {
                {0.5f, 5000},
                {0.0f, 0},
                {0.33333f, 3333},
                {1.0f, 10000},
                {1.5f, 10000},
                {-0.5f, 0},
                {std::numeric_limits<float>::quiet_NaN(), 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fraction);
            dialog.ReportProgress("Downloading update: One ", record, c.fraction);
            EXPECT_EQ(dialog.ProgressPos(IDC_PROGRESS_BAR), c.pos);
        }
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "Downloading update: One ");
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Downloading..");
        EXPECT_EQ(dialog.uiMode, MODE_BUSY_CANCELLABLE);

        // "Show All" redraws rows as idle until the next progress report marks the row again.
        HeadlessClick(dialog, IDC_CHECK_SHOWALL);
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Not Installed");
        dialog.ReportProgress("Downloading update: One ", record, 0.6f);
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Downloading..");

        // A busy report without Abort leaves the animation as it was.
        dialog.ReportBusy("Installing update: One", record, false);
        EXPECT_EQ(dialog.uiMode, MODE_BUSY);
        EXPECT_TRUE(dialog.AnimationIsPlaying(IDC_ANIMATE));
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Installing..");
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_DONE));

        // The report names no record, yet the row that was marked as installing has to be redrawn
        // as idle. Progress and animation are reset as well, so that nothing of the failed work
        // stays on screen.
        dialog.ReportFailed("There was a problem installing update: One");
        EXPECT_TRUE(Idle());
        EXPECT_FALSE(dialog.AnimationIsPlaying(IDC_ANIMATE));
        EXPECT_EQ(dialog.ProgressPos(IDC_PROGRESS_BAR), 0);
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "There was a problem installing update: One");
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Not Installed") << "the row keeps no busy text";

        dialog.ReportBusy("Connecting to server..", nullptr, true);
        dialog.ReportProgress("x", record, 0.7f);
        // The status is set before the report because the row is redrawn from the record: the text
        // "Installed!" comes from the status and not from the message.
        record->status = STATUS_INSTALLED;
        dialog.ReportFinished("Successfully installed update: One");
        EXPECT_TRUE(Idle());
        EXPECT_FALSE(dialog.AnimationIsPlaying(IDC_ANIMATE));
        EXPECT_EQ(dialog.ProgressPos(IDC_PROGRESS_BAR), 0);
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Installed!");
    });
}

// A button disabled while it holds the focus hands it to the list, else to the third button;
// the list then works from the keys: Down and Up move, Space ticks as a click in column 0.
TEST_F(DialogTest, FocusLeavesADisabledButtonForTheListAndTheListTakesKeys) {
    Run([&] {
        Add(1, "Base", STATUS_AVAILABLE, {}, "The base.");
        Add(2, "Maps", STATUS_AVAILABLE, {1}, "New maps.");
        dialog.FillList();
        // Entering a busy mode disables the refresh button under the focus. The list is enabled,
        // so it is the first choice for taking the focus over.
        dialog.SetFocusTo(IDC_BTN_REFRESH);
        dialog.SetUiMode(MODE_BUSY_CANCELLABLE);
        EXPECT_EQ(dialog.FocusedControl(), IDC_LIST_UPDATES);
        dialog.SetUiMode(MODE_IDLE);
        // With the list disabled the focus has to go to the third button, which the cancellable
        // mode keeps enabled.
        dialog.EnableControl(IDC_LIST_UPDATES, false);
        dialog.SetFocusTo(IDC_BTN_INSTALL);
        dialog.SetUiMode(MODE_BUSY_CANCELLABLE);
        EXPECT_EQ(dialog.FocusedControl(), IDC_BTN_DONE);
        dialog.EnableControl(IDC_LIST_UPDATES, true);
        dialog.SetUiMode(MODE_IDLE);

        dialog.SetFocusTo(IDC_LIST_UPDATES);
        // No row is selected yet, so the first Down selects row 0 and the second one row 1. The
        // pane follows the keys just as it follows clicks.
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_DOWN));
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_DOWN));
        EXPECT_EQ(dialog.ListSelectedRow(IDC_LIST_UPDATES), 1);
        EXPECT_EQ(dialog.GetControlText(IDC_STATIC_DESC), "Maps\nNew maps.\n\nRequires: \n   Base");
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_SPACE));
        EXPECT_EQ(CheckImage(0), IMAGE_CHECKED);
        EXPECT_EQ(CheckImage(1), IMAGE_CHECKED);
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        // Up moves to Base. Unticking it there must clear Maps too, since Maps requires it.
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_UP));
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_SPACE));   // unticking Base unticks Maps
        EXPECT_EQ(CheckImage(0), IMAGE_UNCHECKED);
        EXPECT_EQ(CheckImage(1), IMAGE_UNCHECKED);
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_ESCAPE));
        EXPECT_TRUE(HeadlessEnded(dialog));
    });
}

// Answers every box on the thread that shows it, and looks at the dialog meanwhile.
class WatchingBoxes : public IMessageBoxHandler {
public:
    // Takes over as the message box handler for its own lifetime and remembers the one it
    // replaces. Such objects must be destroyed in the reverse order of their creation, or the
    // wrong handler would be restored. In the initialiser, the moved watch is the parameter, not
    // the member.
    explicit WatchingBoxes(std::function<void()> watch) : watch(std::move(watch)) {
        previous = SetMessageBoxHandler(this);
    }
    ~WatchingBoxes() { SetMessageBoxHandler(previous); }
    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string&, MessageBoxButtons,
                                  MessageBoxIcon) override {
        texts.push_back(text);
        threads.push_back(std::this_thread::get_id());
        // Runs before the answer is returned, so the box still counts as open and the installation
        // is waiting for it. That is the moment in which a test can look at a dialog in the middle
        // of an install.
        watch();
        return MB_ANSWER_OK;
    }
    // Both lists grow together: the entry at an index in threads belongs to the text at the same
    // index in texts.
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;

private:
    std::function<void()> watch;
    // Not owned, only put back by the destructor. In the tests it is the fixture's recorder, which
    // outlives any local object of this class.
    IMessageBoxHandler* previous;
};

// The install's steps run on a worker while the dialog's loop turns: its boxes come to the
// dialog's thread, and meanwhile no key or click starts, ends or ticks anything.
TEST_F(DialogTest, AnInstallRunsBesideTheLoopWhichStartsAndEndsNothing) {
    // One package installs properly and the other has a payload that is no archive. The failure is
    // wanted: it raises a message box, and the box is what stops the install at a known point for
    // the checks below.
    WriteFileBytes(dir.File("one.dat"), "one\n");
    WriteFileBytes(dir.File("broken.zip"), "not an archive");
    TUDRecord move(STATUS_AVAILABLE);
    move.id = 1;
    move.name = "Move pack";
    move.installType = INSTALL_MOVE;
    move.destination = "<INSTALLDIR>";
    move.payloadPath = dir.File("one.dat");
    TUDRecord unzip(STATUS_AVAILABLE);
    unzip.id = 2;
    unzip.name = "Zip pack";
    unzip.installType = INSTALL_UNZIP;
    unzip.destination = "<INSTALLDIR>";
    unzip.payloadPath = dir.File("broken.zip");
    // The folders must exist before the packages are written into the download folder. The game
    // folder is the one that <INSTALLDIR> stands for, through settings.install.
    std::filesystem::create_directories(dir.File("downloads"));
    std::filesystem::create_directories(dir.File("game"));
    // Both packages lie in the download folder before the dialog starts, and that is how they get
    // into the list: the catalog offers nothing.
    WritePackageSummingPayload(move, dir.File("downloads/move.upd"));
    WritePackageSummingPayload(unzip, dir.File("downloads/zip.upd"));
    // A catalog that can be read but has no entries lets the refresh succeed. An empty address
    // would be refused with a box, and that would set off the watcher too early.
    WriteFileBytes(dir.File("updates.cat"), "; none on offer\n");
    settings.catalog = "file://" + dir.File("updates.cat");
    // A key of its own: under Wine the store is the real registry, which other cases share.
    settings.key = "Software/MoxTest/DialogInstall/" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::thread::id dialogThread = std::this_thread::get_id();
    bool watched = false;
    // Replaces the fixture's recorder until the end of the test. The lambda runs while the second
    // package is failing, so everything in it describes a dialog with an install in progress.
    WatchingBoxes watching([&] {
        watched = true;
        EXPECT_TRUE(dialog.engine.Installing());
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "Installing update: Zip pack");
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_DONE));
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_REFRESH));
        // The key press is delivered, hence true, but it must not end the dialog while the engine
        // is installing. The check that follows is the one that matters.
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_ESCAPE));
        EXPECT_TRUE(HeadlessKeyPress(dialog, HEADLESS_KEY_ENTER));
        EXPECT_FALSE(HeadlessEnded(dialog));
        // The size is compared with itself before the click, so the check holds however many
        // entries the engine keeps selected during an install.
        const int selected = dialog.engine.selection.GetSize();
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 0, 0);
        EXPECT_EQ(dialog.engine.selection.GetSize(), selected);
        EXPECT_TRUE(HeadlessClick(dialog, IDC_CHECK_SHOWALL));
    });
    Run([&] {
        ASSERT_TRUE(HeadlessPumpUntil(
                dialog, [&] { return Idle(); }, 20000));
        ASSERT_EQ(ShownNames(), (std::vector<std::string>{"Move pack", "Zip pack"}));
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 0, 0);
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 1, 0);
        // The click returns only after the whole install, since the dialog's loop turns inside it.
        // That is why the result can be checked on the next lines without pumping.
        ASSERT_TRUE(HeadlessClick(dialog, IDC_BTN_INSTALL));
        EXPECT_FALSE(dialog.engine.Installing());
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "There was a problem installing update: Zip pack");
        EXPECT_FALSE(HeadlessEnded(dialog));
        // Show All, ticked during the install, holds for the list filled after it.
        EXPECT_EQ(dialog.showAll, 1);
        EXPECT_EQ(ShownNames(), (std::vector<std::string>{"Move pack", "Zip pack"}));
        // The failure of the second package does not undo the first, which was installed before
        // it. The file check at the end of the test confirms this on disk.
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Installed!");
    });
    // Proves that the box appeared and the checks in the watcher were carried out at all.
    EXPECT_TRUE(watched);
    ASSERT_EQ(watching.texts, (std::vector<std::string>{"Zip pack could not be unzipped properly."}));
    EXPECT_EQ(watching.threads[0], dialogThread);
    EXPECT_EQ(ReadFileBytes(dir.File("game/one.dat")), "one\n");
}

TEST_F(DialogTest, ThirdButtonInBusyModeDoesNothing) {
    Run([&] {
        dialog.SetUiMode(MODE_BUSY);
        // The button is disabled in this mode, so a click through the toolkit would not show
        // whether the handler checks the mode itself. Calling the handler does.
        dialog.OnButtonClicked(IDC_BTN_DONE);   // even when called directly
        EXPECT_FALSE(HeadlessEnded(dialog));
    });
}

// Enter gives DIALOG_OK and Esc DIALOG_CANCEL, even in MODE_BUSY. This does not contradict the
// install test: the mode is only set by hand here and the engine is not installing, which is what
// holds the keys back there.
TEST_F(DialogTest, EnterAndEscEndTheDialogInEveryMode) {
    struct Case {
        int mode;
        HeadlessKey key;
        int result;
    };
    const Case cases[] = {
            {MODE_IDLE, HEADLESS_KEY_ENTER, DIALOG_OK},
            {MODE_BUSY_CANCELLABLE, HEADLESS_KEY_ENTER, DIALOG_OK},
            {MODE_BUSY, HEADLESS_KEY_ENTER, DIALOG_OK},
            {MODE_IDLE, HEADLESS_KEY_ESCAPE, DIALOG_CANCEL},
            {MODE_BUSY_CANCELLABLE, HEADLESS_KEY_ESCAPE, DIALOG_CANCEL},
            {MODE_BUSY, HEADLESS_KEY_ESCAPE, DIALOG_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key " << c.key);
        UpdaterDialog local;
        // The test calls RunModal itself to get at the dialog's result, so the settings have to be
        // handed to the engine first.
        local.engine.Configure(settings.Info());
        SetHeadlessScript([&](ToolkitDialog&) {
            local.SetUiMode(c.mode);
            EXPECT_TRUE(HeadlessKeyPress(local, c.key));
            EXPECT_TRUE(HeadlessEnded(local));
        });
        EXPECT_EQ(local.RunModal(), c.result);
    }
}

TEST_F(DialogTest, ReportsAfterTheWindowIsGoneAreDropped) {
    // Kept outside the script because the late reports below need a record. It stays in the
    // engine's array after the window has gone, so the pointer is still good.
    TUDRecord* record = nullptr;
    Run([&] {
        record = Add(1, "One", STATUS_AVAILABLE);
        dialog.FillList();
    });
    // The rest of the test means nothing if a window still exists, so this is asserted and not
    // merely expected.
    ASSERT_FALSE(dialog.HasWindow());
    // Not even the mode moves: each report would set another one.
    dialog.uiMode = MODE_BUSY;
    dialog.ReportBusy("late", record, true);
    EXPECT_EQ(dialog.uiMode, MODE_BUSY);
    dialog.ReportProgress("late", record, 0.5f);
    dialog.ReportFailed("late");
    EXPECT_EQ(dialog.uiMode, MODE_BUSY);
    dialog.ReportFinished("late");
    EXPECT_EQ(dialog.uiMode, MODE_BUSY);
    // Without a window there is no control to read, and the text comes back empty.
    EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "");
}

// Looks for ".part-" in the names of the folder's direct entries only. The iterator throws if the
// folder does not exist, so a missing download folder makes the test fail and does not pass as "no
// partial file".
bool HoldsPartialFile(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
    return false;
}

// A package on the throttled server location keeps the download running long enough to act.
class SlowDownloadTest : public DialogTest {
protected:
    // The base must come first, because it sets up the folders and the registry root that the rest
    // relies on. GTEST_SKIP leaves this function and the test body is then not run, but TearDown
    // still is.
    void SetUp() override {
        DialogTest::SetUp();
        if (!HttpAvailable()) GTEST_SKIP() << "no test HTTP server";
        // A real package: the payload is being written out while it arrives.
        WriteFileBytes(dir.File("slow-payload.bin"), std::string(2 * 1024 * 1024, 'x'));
        TUDRecord package(STATUS_AVAILABLE);
        package.name = "Slow pack";
        package.id = 7;
        package.installType = INSTALL_MOVE;
        package.payloadPath = dir.File("slow-payload.bin");
        // The package is written to the server's root but offered under "slow/", so the same file
        // is served throttled. The catalog is fetched by its plain address and arrives at full
        // speed, which leaves only the download itself slow.
        WritePackageSummingPayload(package, HttpRoot() + "dialog-slow.upd");
        WriteFileBytes(HttpRoot() + "dialog-slow.cat", CatalogEntry(7, "Slow pack", HttpUrl("slow/dialog-slow.upd")));
        settings.catalog = HttpUrl("dialog-slow.cat");
    }

    // Waits for the catalog, ticks the one update, starts the install and waits for bytes.
    void StartDownload() {
        ASSERT_TRUE(HeadlessPumpUntil(
                dialog, [&] { return Idle(); }, 20000));
        ASSERT_EQ(dialog.ListItemCount(IDC_LIST_UPDATES), 1);
        HeadlessListClick(dialog, IDC_LIST_UPDATES, 0, 0);
        ASSERT_TRUE(HeadlessClick(dialog, IDC_BTN_INSTALL));
        // Unlike an install of packages already on disk, this click returns while the work is
        // still going on: the label has changed to "Abort" and the download goes on in the
        // background.
        EXPECT_EQ(dialog.GetControlText(IDC_BTN_DONE), "Abort");
        // The row changes to "Downloading.." only with a progress report for its record, so
        // waiting for that text proves that the transfer has really begun.
        ASSERT_TRUE(HeadlessPumpUntil(
                dialog, [&] { return dialog.ListItemText(IDC_LIST_UPDATES, 0, 4) == "Downloading.."; }, 20000));
        EXPECT_FALSE(dialog.IsControlEnabled(IDC_BTN_REFRESH));
    }
};

TEST_F(SlowDownloadTest, AbortCancelsTheDownloadAndKeepsTheDialogOpen) {
    Run([&] {
        StartDownload();
        // The same button that ends the dialog in idle mode only cancels while a download runs.
        // The download stops in the background, so the dialog turns idle only when the final
        // report is pumped.
        EXPECT_TRUE(HeadlessClick(dialog, IDC_BTN_DONE));
        EXPECT_FALSE(HeadlessEnded(dialog));
        ASSERT_TRUE(HeadlessPumpUntil(
                dialog, [&] { return Idle(); }, 20000));
        EXPECT_EQ(dialog.GetControlText(IDC_EDIT_STATUS), "Download cancelled.");
        EXPECT_EQ(dialog.GetControlText(IDC_BTN_DONE), "Done");
        EXPECT_EQ(dialog.ListItemText(IDC_LIST_UPDATES, 0, 4), "Not Installed");
        EXPECT_EQ(dialog.ProgressPos(IDC_PROGRESS_BAR), 0);
        // The selection stays, so the user can try again.
        EXPECT_TRUE(dialog.IsControlEnabled(IDC_BTN_INSTALL));
        EXPECT_FALSE(HeadlessEnded(dialog));
    });
}

TEST_F(SlowDownloadTest, EscWhileDownloadingEndsTheRunAndTearsDownSafely) {
    // Allocated on the heap so that the test decides when the dialog is destroyed, with the
    // download still running and the test still able to dispatch reports afterwards.
    auto* local = new UpdaterDialog;
    SetHeadlessScript([&](ToolkitDialog&) {
        ASSERT_TRUE(HeadlessPumpUntil(
                *local, [&] { return local->uiMode == MODE_IDLE; }, 20000));
        HeadlessListClick(*local, IDC_LIST_UPDATES, 0, 0);
        ASSERT_TRUE(HeadlessClick(*local, IDC_BTN_INSTALL));
        // Waits for a position above zero, so that some of the payload has arrived by the time the
        // dialog is closed and there is something to clean up.
        ASSERT_TRUE(HeadlessPumpUntil(
                *local, [&] { return local->ProgressPos(IDC_PROGRESS_BAR) > 0; }, 20000));
        // Esc ends the modal loop without waiting for the download. Run then returns and the
        // window is gone, while the dialog object and its engine live on until the delete below.
        EXPECT_TRUE(HeadlessKeyPress(*local, HEADLESS_KEY_ESCAPE));
    });
    local->Run(settings.Info());
    EXPECT_FALSE(local->HasWindow());
    delete local;   // cancels the running download; its last report must find nothing to touch
    // A worker's late report, should one still come, is dispatched here and must be dropped.
    ToolkitDispatchReports(200);
    // What the cancelled worker had written of the payload is gone with it.
    EXPECT_FALSE(HoldsPartialFile(settings.downloads));
}

}   // namespace

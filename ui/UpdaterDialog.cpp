// UpdaterDialog: modes, the list of records, click rules and the engine's reports.
#include "ui/UpdaterDialog.h"

#include "model/TUDRecord.h"
#include "platform/PlayerTexts.h"

namespace {

const char* const kStatusInstalled = "Installed!";
const char* const kStatusFailed = "-Invalid-";
const char* const kStatusNotInstalled = "Not Installed";
const char* const kStatusDownloading = "Downloading..";
const char* const kStatusInstalling = "Installing..";

const int kProgressHigh = 10000;

ControlSpec Control(int id, ControlKind kind, const char* text, int x, int y, int cx, int cy, uint32_t style) {
    return ControlSpec{id, kind, PlayerText(text), x, y, cx, cy, style};
}

}   // namespace

const int UpdaterDialog::listIcons[8] = {IDI_UPD_CHECK_EMPTY, IDI_UPD_CHECK_TICKED, IDI_UPD_BOX_CLOSED,
                                         IDI_UPD_BOX_OPEN,    IDI_UPD_ARROW_GREEN,  IDI_UPD_ARROW_RED,
                                         IDI_UPD_CHECKMARK,   IDI_UPD_EXCLAMATION};

DialogLayout UpdaterDialog::Layout() {
    DialogLayout layout;
    layout.templateId = IDD_UPDATER;
    layout.title = PlayerText("Updater");
    layout.cx = 344;
    layout.cy = 189;
    layout.fontName = "MS Shell Dlg 2";
    layout.fontPoints = 8;
    const uint32_t listStyle = STYLE_LIST_REPORT | STYLE_LIST_SINGLESEL | STYLE_LIST_SHOWSELALWAYS |
                               STYLE_LIST_NOCOLUMNHEADER | STYLE_LIST_NOSORTHEADER | STYLE_TABSTOP | STYLE_CLIENTEDGE;
    layout.controls = {
            Control(CONTROL_ID_NONE, CONTROL_GROUPBOX, "Available Updates", 8, 8, 332, 137, STYLE_NONE),
            Control(IDC_LIST_UPDATES, CONTROL_LIST, "", 16, 35, 220, 89, listStyle),
            Control(IDC_BTN_INSTALL, CONTROL_PUSHBUTTON, "Install Selected Updates!", 96, 128, 96, 12, STYLE_TABSTOP),
            Control(CONTROL_ID_NONE, CONTROL_GROUPBOX, "Description", 241, 31, 92, 93, STYLE_NONE),
            Control(IDC_PROGRESS_BAR, CONTROL_PROGRESS, "", 8, 172, 268, 8, STYLE_STATICEDGE),
            Control(IDC_BTN_DONE, CONTROL_PUSHBUTTON, "Cancel", 284, 170, 52, 12, STYLE_TABSTOP),
            Control(IDC_EDIT_STATUS, CONTROL_EDIT, "", 8, 153, 268, 12,
                    STYLE_READONLY | STYLE_AUTOHSCROLL | STYLE_TABSTOP | STYLE_STATICEDGE),
            Control(IDC_BTN_REFRESH, CONTROL_PUSHBUTTON, "Refesh List", 16, 128, 60, 12, STYLE_TABSTOP),
            Control(CONTROL_ID_NONE, CONTROL_STATIC, "Select the updates you want by checking the boxes.", 20, 21, 171,
                    8, STYLE_GROUP),
            Control(IDC_ANIMATE, CONTROL_ANIMATION, "", 294, 147, 24, 16, STYLE_TABSTOP | STYLE_CLIENTEDGE),
            Control(IDC_STATIC_DESC, CONTROL_STATIC, "", 247, 45, 80, 73, STYLE_LEFT | STYLE_WORDWRAP | STYLE_VSCROLL),
            Control(IDC_CHECK_SHOWALL, CONTROL_CHECKBOX, "Show All", 205, 130, 64, 8, STYLE_AUTOCHECK | STYLE_TABSTOP),
    };
    return layout;
}

UpdaterDialog::UpdaterDialog() : ToolkitDialog(Layout()), engine(this) {
    refreshButton.Bind(this, IDC_BTN_REFRESH);
    installButton.Bind(this, IDC_BTN_INSTALL);
    doneButton.Bind(this, IDC_BTN_DONE);
    animation.Bind(this, IDC_ANIMATE);
    list.Bind(this, IDC_LIST_UPDATES);
    statusLine.Bind(this, IDC_EDIT_STATUS);
    progressBar.Bind(this, IDC_PROGRESS_BAR);
    // The window keeps answering while an update installs.
    engine.keepAnswering = [this](int timeoutMs) { PumpEvents(timeoutMs); };
}

UpdaterDialog::~UpdaterDialog() { delete images; }

void UpdaterDialog::Run(const UDINFO_DLLSAFE& info) {
    engine.Configure(info);
    RunModal();
}

void UpdaterDialog::DoDataExchange(bool save) {
    if (save) {
        showAll = GetCheck(IDC_CHECK_SHOWALL) ? 1 : 0;
    } else {
        SetControlText(IDC_STATIC_DESC, description);
        SetCheck(IDC_CHECK_SHOWALL, showAll);
    }
}

bool UpdaterDialog::OnInitDialog() {
    ToolkitDialog::OnInitDialog();
    SetUiMode(MODE_IDLE);
    progressBar.SetRange(0, kProgressHigh);
    SetTitle(PlayerText(engine.programName + " Updater"));

    list.InsertColumn(0, "", 20);
    list.InsertColumn(1, "", 16);
    list.InsertColumn(2, PlayerText("Update"), 0);
    list.InsertColumn(3, PlayerText("Size"), 0);
    list.InsertColumn(4, PlayerText("Status"), 0);
    FitColumns();

    delete images;
    images = new ImageList;
    images->Create(16, 16, 4, 7, 7);
    for (int icon : listIcons) images->AddIcon(icon);
    list.SetImageList(images);
    list.SetExtendedStyle(LISTEX_FULLROWSELECT | LISTEX_SUBITEMIMAGES);
    list.SetTipColumn(2);   // the whole name, which its column may cut

    animation.Open(IDR_AVI_DOWNLOAD);
    engine.Refresh();
    return true;
}

// The text columns share the client width less the image columns; called again whenever the
// rows change, because a vertical scroll bar that comes or goes changes that width.
void UpdaterDialog::FitColumns() {
    int width = list.ClientWidth() - 36;
    if (width < 0) width = 0;
    // W x 0.4 and W x 0.3 in whole numbers: x87 arithmetic (32-bit builds) would make
    // 400 x 0.3 come out just below 120 and truncate it to 119.
    const int widths[3] = {width * 4 / 10, width * 3 / 10, width * 3 / 10};
    for (int i = 0; i < 3; ++i) {
        if (list.GetColumnWidth(2 + i) != widths[i]) list.SetColumnWidth(2 + i, widths[i]);
    }
}

void UpdaterDialog::OnDestroyed() {
    ToolkitDialog::OnDestroyed();
    list.SetImageList(nullptr);
    delete images;
    images = nullptr;
}

void UpdaterDialog::SetUiMode(int mode) {
    uiMode = mode;
    switch (mode) {
    case MODE_IDLE:
        refreshButton.EnableWindow(true);
        installButton.EnableWindow(engine.selection.GetSize() > 0);
        doneButton.EnableWindow(true);
        doneButton.SetWindowText(PlayerText("Done"));
        break;
    case MODE_BUSY_CANCELLABLE:
        refreshButton.EnableWindow(false);
        installButton.EnableWindow(false);
        doneButton.EnableWindow(true);
        doneButton.SetWindowText(PlayerText("Abort"));
        break;
    case MODE_BUSY:
        refreshButton.EnableWindow(false);
        installButton.EnableWindow(false);
        doneButton.EnableWindow(false);
        break;
    default: break;
    }
    KeepFocus();
}

// A button disabled while it held the focus leaves it nowhere, and the keys with it: the focus
// goes to the list, else to the third button.
void UpdaterDialog::KeepFocus() {
    if (!IsActive() || FocusedControl() != CONTROL_ID_NONE) return;
    if (list.IsWindowEnabled())
        SetFocusTo(IDC_LIST_UPDATES);
    else if (doneButton.IsWindowEnabled())
        SetFocusTo(IDC_BTN_DONE);
}

// The record a row shows, or none. A row may still point at a record that a rebuild has just
// deleted (a message box can run a nested loop before the list is refilled), so the pointer is
// only trusted when the engine still holds it.
TUDRecord* UpdaterDialog::RowRecord(int row) const {
    if (row < 0 || row >= list.GetItemCount()) return nullptr;
    auto* data = static_cast<TUDRecord*>(list.GetItemData(row));
    if (!data) return nullptr;
    return engine.records.Count(data) > 0 ? data : nullptr;
}

void UpdaterDialog::FillList() {
    int n = 0;
    rowOfRecord.clear();
    rowRecords.clear();
    rowTicks.clear();
    filledAtRemovals = engine.records.Removals();
    list.Freeze(true);   // shown once, when every row is in
    for (int i = 0; i < engine.records.GetSize(); ++i) {
        TUDRecord* record = engine.records[i];
        if (!showAll && (record->status == STATUS_INSTALLED || record->status == STATUS_FAILED)) continue;
        if (list.GetItemCount() < n + 1) list.InsertItem(n, "", IMAGE_UNCHECKED);
        list.SetItemData(n, record);
        rowOfRecord.emplace(record, n);
        rowRecords.push_back(record);
        rowTicks.push_back(0);
        UpdateRow(n, false);
        ++n;
    }
    while (list.GetItemCount() > n) {
        if (!list.DeleteItem(n)) break;
    }
    list.Freeze(false);
    FitColumns();
}

void UpdaterDialog::UpdateRow(int row, bool active) {
    TUDRecord* record = RowRecord(row);
    if (!record) return;
    SetTick(row, engine.IsSelected(record));
    list.SetItemText(row, 2, record->name);
    list.SetItemText(row, 3, engine.SizeText(*record));

    const char* text;
    int image;
    if (record->status == STATUS_FAILED) {
        text = kStatusFailed;
        image = IMAGE_FAILED;
    } else if (record->status == STATUS_INSTALLED) {
        text = kStatusInstalled;
        image = IMAGE_INSTALLED;
    } else if (!active || uiMode == MODE_IDLE) {
        text = kStatusNotInstalled;
        image = record->status == STATUS_DOWNLOADED ? IMAGE_DOWNLOADED : IMAGE_AVAILABLE;
    } else if (uiMode == MODE_BUSY_CANCELLABLE) {
        text = kStatusDownloading;
        image = IMAGE_DOWNLOADING;
    } else {
        text = kStatusInstalling;
        image = IMAGE_INSTALLING;
    }
    list.SetItemImage(row, 1, image);
    list.SetItemText(row, 4, PlayerText(text));
}

void UpdaterDialog::SetTick(int row, bool ticked) {
    list.SetItemImage(row, 0, ticked ? IMAGE_CHECKED : IMAGE_UNCHECKED);
    if (row < static_cast<int>(rowTicks.size())) rowTicks[static_cast<size_t>(row)] = ticked ? 1 : 0;
}

// Brings every row's tick in line with the selection; rows whose tick is right are left alone.
void UpdaterDialog::RefreshTicks() {
    const int rows = list.GetItemCount();
    if (engine.records.Removals() != filledAtRemovals || rows != static_cast<int>(rowTicks.size())) {
        // Rows may point at records gone since the list was filled: each is checked.
        for (int r = 0; r < rows; ++r) {
            TUDRecord* shown = RowRecord(r);
            if (shown) SetTick(r, engine.IsSelected(shown));
        }
        return;
    }
    std::vector<char> wanted(static_cast<size_t>(rows), 0);
    for (int i = 0; i < engine.selection.GetSize(); ++i) {
        auto shown = rowOfRecord.find(engine.selection[i]);
        if (shown != rowOfRecord.end()) wanted[static_cast<size_t>(shown->second)] = 1;
    }
    for (int r = 0; r < rows; ++r) {
        if (rowRecords[static_cast<size_t>(r)] && wanted[static_cast<size_t>(r)] != rowTicks[static_cast<size_t>(r)])
            SetTick(r, wanted[static_cast<size_t>(r)] != 0);
    }
}

void UpdaterDialog::UpdateRecordRow(TUDRecord* record) {
    if (!record) return;
    // FillList is the only place that sets a row's record.
    auto known = rowOfRecord.find(record);
    if (known != rowOfRecord.end() && known->second < list.GetItemCount() && list.GetItemData(known->second) == record)
        UpdateRow(known->second, true);
}

// Every report is dropped once the window is gone: the engine's destruction cancels a running
// download, and its last report must not reach destroyed controls.
void UpdaterDialog::ReportFailed(const std::string& text) {
    if (!HasWindow()) return;
    // After an install: a program it ran may have taken the activation with its own window.
    if (uiMode == MODE_BUSY) Activate();
    statusLine.SetWindowText(PlayerText(text));
    SetUiMode(MODE_IDLE);
    // The rows are drawn again in the idle mode: none keeps "Installing.." after the install.
    FillList();
    animation.Stop();
    progressBar.SetPos(0);
}

void UpdaterDialog::ReportBusy(const std::string& text, TUDRecord* record, bool cancellable) {
    if (!HasWindow()) return;
    if (cancellable) {
        SetUiMode(MODE_BUSY_CANCELLABLE);
        animation.Play(0, -1, -1);
    } else {
        SetUiMode(MODE_BUSY);
    }
    statusLine.SetWindowText(PlayerText(text));
    if (record) UpdateRecordRow(record);
}

void UpdaterDialog::ReportProgress(const std::string& text, TUDRecord* record, float fraction) {
    if (!HasWindow()) return;
    statusLine.SetWindowText(PlayerText(text));
    UpdateRecordRow(record);
    int low = 0, high = 0;
    progressBar.GetRange(low, high);
    // A server may send more than it announced; NaN and out-of-range values would not convert.
    double f = fraction;
    if (!(f >= 0.0)) f = 0.0;
    if (f > 1.0) f = 1.0;
    progressBar.SetPos(static_cast<int>(low + (static_cast<double>(high) - low) * f));
}

void UpdaterDialog::ReportFinished(const std::string& text) {
    if (!HasWindow()) return;
    if (uiMode == MODE_BUSY) Activate();
    FillList();
    statusLine.SetWindowText(PlayerText(text));
    progressBar.SetPos(0);
    SetUiMode(MODE_IDLE);
    animation.Stop();
}

void UpdaterDialog::OnButtonClicked(int id) {
    switch (id) {
    case IDC_BTN_REFRESH: engine.Refresh(); break;
    case IDC_BTN_INSTALL: engine.InstallSelected(); break;
    case IDC_BTN_DONE:
        if (uiMode == MODE_BUSY_CANCELLABLE)
            engine.downloader.Cancel();
        else if (uiMode == MODE_IDLE)
            OnOK();
        break;
    case IDC_CHECK_SHOWALL:
        UpdateData(true);
        // The list is filled again when the install ends, with the tick as it is then.
        if (!engine.Installing()) FillList();
        break;
    default: break;
    }
}

// The whole name first (the list cuts a long one), then the description and what is still needed.
void UpdaterDialog::Describe(TUDRecord* record) {
    if (!record) {
        description.clear();
        return;
    }
    description = record->name;
    const std::string text = PlayerText(record->description);
    if (!text.empty()) description += "\n" + text;
    bool first = true;
    for (int32_t requiredId : record->requires) {
        TUDRecord* required = engine.FindRecord(requiredId);
        if (!required || required->status == STATUS_INSTALLED) continue;
        if (first) description += "\n\n" + PlayerText("Requires: ");
        first = false;
        description += "\n   " + required->name;
    }
}

// While an update installs the list is looked at, not acted on: its record is the worker's.
int UpdaterDialog::OnListClick(int id, int row, int column) {
    if (id != IDC_LIST_UPDATES || engine.Installing()) return 0;
    TUDRecord* record = RowRecord(row);
    Describe(record);
    if (record) {
        if (column <= 0) {
            list.SelectRow(row);
            if (list.GetItemImage(row, 0) == IMAGE_CHECKED)
                engine.Deselect(record);
            else
                engine.Select(record, true);
            RefreshTicks();
        }
    }
    UpdateData(false);
    if (uiMode == MODE_IDLE) installButton.EnableWindow(engine.selection.GetSize() > 0);
    return 0;
}

void UpdaterDialog::OnListSelect(int id, int row) {
    if (id != IDC_LIST_UPDATES || engine.Installing()) return;
    Describe(RowRecord(row));
    UpdateData(false);
}

// Enter and Esc end the dialog in every mode, except while an update installs: it ends first.
void UpdaterDialog::OnOK() {
    if (!engine.Installing()) ToolkitDialog::OnOK();
}

void UpdaterDialog::OnCancel() {
    if (!engine.Installing()) ToolkitDialog::OnCancel();
}

// UpdaterDialog: the modal updater window; shows the engine's records and forwards the user's actions.
#pragma once

#include "engine/UpdateEngine.h"
#include "engine/UpdaterInterfaces.h"
#include "ui/DialogIds.h"
#include "ui/toolkit/Toolkit.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

enum UiMode { MODE_IDLE = 0, MODE_BUSY_CANCELLABLE = 1, MODE_BUSY = 2 };

// Images of the list's image list, by index.
enum ListImage {
    IMAGE_UNCHECKED = 0,
    IMAGE_CHECKED = 1,
    IMAGE_AVAILABLE = 2,
    IMAGE_INSTALLING = 3,
    IMAGE_DOWNLOADING = 4,
    IMAGE_DOWNLOADED = 5,
    IMAGE_INSTALLED = 6,
    IMAGE_FAILED = 7
};

class UpdaterDialog : public ToolkitDialog, public IUpdaterView {
public:
    UpdaterDialog();
    ~UpdaterDialog() override;

    // Configures the engine, then runs the dialog modally; the result is not used.
    void Run(const UDINFO_DLLSAFE& info);

    // The template: 344 x 189 dialog units, controls in tab order.
    static DialogLayout Layout();
    // Icon resources of the image list, in image order.
    static const int listIcons[8];

    void ReportFailed(const std::string& text) override;
    void ReportBusy(const std::string& text, TUDRecord* record, bool cancellable) override;
    void ReportProgress(const std::string& text, TUDRecord* record, float fraction) override;
    void ReportFinished(const std::string& text) override;

    bool OnInitDialog() override;
    void OnButtonClicked(int id) override;
    int OnListClick(int id, int row, int column) override;
    void OnListSelect(int id, int row) override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroyed() override;
    void DoDataExchange(bool save) override;

    void SetUiMode(int mode);
    void FillList();
    void FitColumns();
    void UpdateRow(int row, bool active);
    void UpdateRecordRow(TUDRecord* record);

    UpdateEngine engine;
    int32_t uiMode = MODE_IDLE;
    ToolkitButton refreshButton;
    ToolkitButton installButton;
    ToolkitButton doneButton;
    ToolkitAnimation animation;
    ToolkitList list;
    ToolkitEdit statusLine;
    ToolkitProgress progressBar;
    std::string description;
    int32_t showAll = 0;

private:
    TUDRecord* RowRecord(int row) const;
    void Describe(TUDRecord* record);
    void KeepFocus();
    void RefreshTicks();
    void SetTick(int row, bool ticked);
    // What FillList put in each row, so that a report about a record finds its row at once and
    // a tick's refresh reads no row; valid while the engine has removed no record since.
    std::unordered_map<const TUDRecord*, int> rowOfRecord;
    std::vector<TUDRecord*> rowRecords;
    std::vector<char> rowTicks;
    unsigned filledAtRemovals = 0;
    ImageList* images = nullptr;   // created at start-up, deleted with the window
};

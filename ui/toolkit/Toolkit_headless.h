// Scripting the headless toolkit's modal runs: clicks, keys and report dispatch for tests.
#pragma once

#include "ui/toolkit/Toolkit.h"

#include <functional>

// Runs inside the next RunModal, after OnInitDialog. When it returns and the dialog has not
// ended, the run ends as if Esc had been pressed (and with DIALOG_CANCEL should OnCancel not end
// it). Without a script a run ends that way at once.
using HeadlessScript = std::function<void(ToolkitDialog& dialog)>;
void SetHeadlessScript(HeadlessScript script);

// Client width in pixels that the next runs report for control `id` (-1 restores the width
// computed from the layout: dialog units at 6 x 13 px per 4 x 8, less a 2-pixel border).
void SetHeadlessClientWidth(int id, int pixels);

// Space, Up and Down go to the list when it holds the focus (false otherwise).
enum HeadlessKey { HEADLESS_KEY_ENTER, HEADLESS_KEY_ESCAPE, HEADLESS_KEY_SPACE, HEADLESS_KEY_UP, HEADLESS_KEY_DOWN };

// Runs on every turn of PumpEvents (a dialog waiting on another thread); null: none.
void SetHeadlessWhileWaiting(HeadlessScript turn);

// A user's click: ignored (false) when the run has ended or the control is missing or disabled.
// A check box with STYLE_AUTOCHECK toggles before the dialog hears of the click.
bool HeadlessClick(ToolkitDialog& dialog, int id);
// A left click on a list at row (-1: below the rows) and column; the list selects the row hit.
bool HeadlessListClick(ToolkitDialog& dialog, int id, int row, int column);
bool HeadlessKeyPress(ToolkitDialog& dialog, HeadlessKey key);

// Dispatches the downloader's reports until done() holds, the dialog ends or timeoutMs passes;
// answers done(). A null done() waits the whole time (or until the dialog ends).
bool HeadlessPumpUntil(ToolkitDialog& dialog, const std::function<bool()>& done, int timeoutMs);
bool HeadlessEnded(const ToolkitDialog& dialog);
// The icon resource behind image `image` of the list's image list, or -1.
int HeadlessListIcon(const ToolkitDialog& dialog, int id, int image);

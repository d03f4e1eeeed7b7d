// The default message box on Windows: MessageBoxW, the texts taken as UTF-8 when valid, else in the ANSI code page.
#include "platform/MessageBoxDefault.h"
#include "platform/WideText.h"

#include <windows.h>

MessageBoxAnswer DefaultMessageBox(bool desktopOwned, const std::string& text, const std::string& caption,
                                   MessageBoxButtons buttons, MessageBoxIcon icon) {
    UINT type = buttons == MB_BUTTONS_YESNO ? MB_YESNO : MB_OK;
    switch (icon) {
    case MB_ICON_STOP: type |= MB_ICONSTOP; break;
    case MB_ICON_QUESTION: type |= MB_ICONQUESTION; break;
    case MB_ICON_EXCLAMATION: type |= MB_ICONEXCLAMATION; break;
    default: break;
    }
    HWND owner = desktopOwned ? GetDesktopWindow() : nullptr;
    int answer = MessageBoxW(owner, WideText(text).c_str(), WideText(caption).c_str(), type);
    if (answer == IDYES) return MB_ANSWER_YES;
    if (answer == IDNO) return MB_ANSWER_NO;
    // A failed box (0) counts as dismissed; a question then stays unanswered, that is No.
    return buttons == MB_BUTTONS_YESNO ? MB_ANSWER_NO : MB_ANSWER_OK;
}

// The default message box on POSIX: the text on standard error with a safe answer.
#include "platform/MessageBoxDefault.h"

#include <cstdio>

MessageBoxAnswer DefaultMessageBox(bool desktopOwned, const std::string& text, const std::string& caption,
                                   MessageBoxButtons buttons, MessageBoxIcon icon) {
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    std::fflush(stderr);
    // Nobody can answer: a question is declined, so nothing irreversible happens unasked.
    return buttons == MB_BUTTONS_YESNO ? MB_ANSWER_NO : MB_ANSWER_OK;
}

// Message boxes on POSIX: the installed handler, or the text on standard error with a safe answer.
#include "platform/MessageBox.h"

#include <cstdio>

namespace {
IMessageBoxHandler* installed = nullptr;
}

IMessageBoxHandler* SetMessageBoxHandler(IMessageBoxHandler* handler) {
    IMessageBoxHandler* previous = installed;
    installed = handler;
    return previous;
}

MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon) {
    if (installed) return installed->OnMessageBox(text, caption, buttons, icon);
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    std::fflush(stderr);
    // Nobody can answer: a question is declined, so nothing irreversible happens unasked.
    return buttons == MB_BUTTONS_YESNO ? MB_ANSWER_NO : MB_ANSWER_OK;
}

MessageBoxAnswer ShowDesktopMessageBox(const std::string& text, const std::string& caption,
                                       MessageBoxButtons buttons, MessageBoxIcon icon) {
    return ShowMessageBox(text, caption, buttons, icon);
}

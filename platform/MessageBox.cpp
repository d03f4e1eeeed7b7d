// Message boxes on every platform: the installed handler, else the platform's own default box.
#include "platform/MessageBox.h"
#include "platform/MessageBoxDefault.h"
#include "platform/EventLog.h"
#include "platform/PlayerTexts.h"

namespace {
// Per thread: a windowless check on one thread must not silence a dialog running on another.
thread_local IMessageBoxHandler* installed = nullptr;

MessageBoxAnswer Show(bool desktopOwned, const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                      MessageBoxIcon icon) {
    // The player reads the box in the chosen language; the log keeps the English text.
    const std::string shown = PlayerText(text);
    const std::string title = PlayerText(caption);
    MessageBoxAnswer answer = installed ? installed->OnMessageBox(shown, title, buttons, icon)
                                        : DefaultMessageBox(desktopOwned, shown, title, buttons, icon);
    LogEvent("message box: " + (caption.empty() ? std::string() : caption + ": ") + text +
             (buttons == MB_BUTTONS_YESNO ? (answer == MB_ANSWER_YES ? " (yes)" : " (no)") : std::string()));
    return answer;
}
}   // namespace

IMessageBoxHandler* SetMessageBoxHandler(IMessageBoxHandler* handler) {
    IMessageBoxHandler* previous = installed;
    installed = handler;
    return previous;
}

MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                MessageBoxIcon icon) {
    return Show(false, text, caption, buttons, icon);
}

MessageBoxAnswer ShowDesktopMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                       MessageBoxIcon icon) {
    return Show(true, text, caption, buttons, icon);
}

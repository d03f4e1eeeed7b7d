// Message boxes without an owner: the platform's own, or a handler that a front end or test installs.
#pragma once

#include <string>

enum MessageBoxButtons { MB_BUTTONS_OK, MB_BUTTONS_YESNO };
enum MessageBoxIcon { MB_ICON_NONE, MB_ICON_STOP, MB_ICON_QUESTION, MB_ICON_EXCLAMATION };
enum MessageBoxAnswer { MB_ANSWER_OK = 1, MB_ANSWER_YES = 6, MB_ANSWER_NO = 7 };

class IMessageBoxHandler {
public:
    virtual MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption,
                                          MessageBoxButtons buttons, MessageBoxIcon icon) = 0;
protected:
    ~IMessageBoxHandler() = default;
};

// Installs a handler for the calling thread (null restores the platform's default) and returns
// the previous one.
IMessageBoxHandler* SetMessageBoxHandler(IMessageBoxHandler* handler);

// Shows the box modally and returns the answer. Without a handler: MessageBoxA on Windows;
// on POSIX the text goes to standard error and the answer is OK, or No for a question.
MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                MessageBoxIcon icon);
// As ShowMessageBox, but on Windows a box without a handler is owned by the desktop window
// (the library's fatal reports use it).
MessageBoxAnswer ShowDesktopMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                       MessageBoxIcon icon);

// The platform's own message box, shown by MessageBox.cpp when no handler is installed.
#pragma once

#include "platform/MessageBox.h"

// desktopOwned: on Windows the box is owned by the desktop window instead of none.
MessageBoxAnswer DefaultMessageBox(bool desktopOwned, const std::string& text, const std::string& caption,
                                   MessageBoxButtons buttons, MessageBoxIcon icon);

// The wizard window's pieces that other Windows-only files use.
#pragma once
#include <windows.h>

#include "setup/state.h"
#include "setup/texts.h"

namespace qx::setup {

// True while the folder edit control has the keyboard focus.
bool folder_field_has_focus();

// The command whose control has the keyboard focus (Tab, Shift+Tab), or 0.
int keyboard_focus();

// Opens a document or web address; replaceable in tests, where a real
// viewer would start and outlive the test.
using ShellOpenFn = void (*)(HWND owner, const wchar_t* target);
void set_shell_open(ShellOpenFn fn);

}  // namespace qx::setup

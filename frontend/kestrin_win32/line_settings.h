// The "Line server..." settings of the Win32 dialog (IDD_KESTRIN_LINE): the server's URL
// and the file with the station's token (its name only; the token is never shown). The
// controller keeps them and forwards by them (DialogController::SetLineServer).
#pragma once

#include <windows.h>

#include <functional>

#include "dialog_settings.h"

namespace kestrin::win32 {

// Asks for the line server settings, starting from *settings; true with *settings
// changed when the person took them. Tests replace it; a null one restores the default
// (the modal settings dialog).
using LineSettingsEditor = std::function<bool(HWND owner, LineSettings* settings)>;
void SetLineSettingsEditor(LineSettingsEditor editor);
bool EditLineSettings(HWND owner, LineSettings* settings);

}  // namespace kestrin::win32

// The "Line server..." settings of the Qt dialog: the server's URL and the file with the
// station's token (its name only; the token is never shown). The controller keeps them
// and forwards by them (DialogController::SetLineServer).
#pragma once

#include <QWidget>

#include <functional>

#include "dialog_settings.h"

namespace kestrin {

// Asks for the line server settings, starting from *settings; true with *settings
// changed when the person took them. Tests replace it; a null one restores the default
// (LineSettingsDialog, modal).
using LineSettingsEditor = std::function<bool(QWidget* owner, LineSettings* settings)>;
void SetLineSettingsEditor(LineSettingsEditor editor);
bool EditLineSettings(QWidget* owner, LineSettings* settings);

}  // namespace kestrin

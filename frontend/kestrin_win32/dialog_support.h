// What the Win32 dialog needs of Windows beside its controls: control texts, fonts, the
// common file dialogs, writing the log and the About box.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kestrin::win32 {

// A window's text, and a list or combo box entry's (get_length/get_text: LB_ or CB_
// messages).
std::string WindowText(HWND window);
std::string ListText(HWND list, UINT get_length, UINT get_text, int index);

// A sans-serif font of that height in pixels and weight; the caller deletes it.
HFONT MakeFont(int pixels, int weight);

// The common dialogs: an existing file to open (save false) or where to save the log
// (save true), starting from last. Empty when cancelled.
std::string ChooseFileBox(HWND owner, const std::string& last, bool save);
// The open-file dialog with several files at once, in the order the person chose them.
std::vector<std::string> ChooseFilesBox(HWND owner, const std::string& last);
// The files in the open-file dialog's answer of size bytes: the folder, then each name,
// each ended by a NUL, and a second NUL at the end; a single choice is one full path.
std::vector<std::string> ChosenFiles(const char* buffer, std::size_t size);

// Writes the text to path through a new file beside it, so that a failed write leaves
// an older file of that name as it was. Empty on success, else why not.
std::string WriteWholeFile(const std::string& path, const std::string& text);

// The About box's dialog procedure (IDD_KESTRIN_ABOUT).
INT_PTR CALLBACK AboutProc(HWND box, UINT message, WPARAM w, LPARAM l);

}  // namespace kestrin::win32

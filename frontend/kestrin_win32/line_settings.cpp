/*
 * Edits the line server settings (URL and token file name) in a modal dialog through a replaceable
 * editor kept in a function-local static. DefaultEditor hands a copy of the settings to LineProc
 * through DWLP_USER, and LineProc writes the trimmed field texts into that copy only on OK. The
 * caller's settings are overwritten only when the dialog ends with IDOK, so Cancel or a failed
 * dialog leaves them as they were.
 */
#include "line_settings.h"

#include <commdlg.h>

#include <string>

#include "dialog_support.h"
#include "resource.h"

namespace kestrin::win32 {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so "  a b \r\n" gives "a b"; text of only such
// characters gives "".
std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

INT_PTR CALLBACK LineProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_INITDIALOG: {
            // The pointer stays in DWLP_USER so IDOK can write back. It points at DefaultEditor's
            // local copy, which lives until the modal DialogBoxParamA returns.
            SetWindowLongPtrA(dialog, DWLP_USER, l);
            const auto* settings = reinterpret_cast<const LineSettings*>(l);
            SetDlgItemTextA(dialog, IDC_LINE_URL, settings->url.c_str());
            SetDlgItemTextA(dialog, IDC_LINE_TOKEN_FILE, settings->token_file.c_str());
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(w)) {
                case IDC_LINE_TOKEN_BROWSE: {
                    // The chooser starts from the buffer's text, so the field's current name is
                    // placed at the front of a NUL-filled MAX_PATH buffer.
                    std::string path(MAX_PATH, '\0');
                    const std::string now = WindowText(GetDlgItem(dialog, IDC_LINE_TOKEN_FILE));
                    path.replace(0, std::min(now.size(), path.size() - 1), now);
                    OPENFILENAMEA chooser{};
                    chooser.lStructSize = sizeof chooser;
                    chooser.hwndOwner = dialog;
                    chooser.lpstrFilter =
                        "Token files (*.token;*.txt)\0*.token;*.txt\0All Files (*.*)\0*.*\0";
                    chooser.lpstrFile = path.data();
                    chooser.nMaxFile = static_cast<DWORD>(path.size());
                    chooser.lpstrTitle = "Token file";
                    // OFN_NOCHANGEDIR keeps the process's current directory, which is where
                    // config.ini and the kernel's files are looked for.
                    chooser.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
                    if (GetOpenFileNameA(&chooser))
                        SetDlgItemTextA(dialog, IDC_LINE_TOKEN_FILE, path.c_str());
                    return TRUE;
                }
                case IDOK: {
                    auto* settings =
                        reinterpret_cast<LineSettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
                    settings->url = Trimmed(WindowText(GetDlgItem(dialog, IDC_LINE_URL)));
                    settings->token_file =
                        Trimmed(WindowText(GetDlgItem(dialog, IDC_LINE_TOKEN_FILE)));
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
            }
            break;
    }
    return FALSE;
}

bool DefaultEditor(HWND owner, LineSettings* settings) {
    // Works on a copy so that *settings changes only on IDOK; a failed dialog (-1) or Cancel
    // returns false.
    LineSettings edited = *settings;
    const INT_PTR answer = DialogBoxParamA(
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(owner, GWLP_HINSTANCE)),
        MAKEINTRESOURCEA(IDD_KESTRIN_LINE), owner, LineProc, reinterpret_cast<LPARAM>(&edited));
    if (answer != IDOK) return false;
    *settings = edited;
    return true;
}

LineSettingsEditor& Editor() {
    static LineSettingsEditor editor = DefaultEditor;
    return editor;
}

}  // namespace

void SetLineSettingsEditor(LineSettingsEditor editor) {
    // A null editor restores the modal dialog.
    Editor() = editor ? std::move(editor) : LineSettingsEditor(DefaultEditor);
}

bool EditLineSettings(HWND owner, LineSettings* settings) {
    return Editor()(owner, settings);
}

}  // namespace kestrin::win32

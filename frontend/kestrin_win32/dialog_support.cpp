#include "dialog_support.h"

#include <commdlg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_replace.h"
#include "log_pane.h"
#include "operator_texts.h"
#include "resource.h"

namespace kestrin::win32 {

std::string ChooseFileBox(HWND owner, const std::string& last, bool save) {
    char path[MAX_PATH] = {};
    std::strncpy(path, last.c_str(), sizeof path - 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    if (save) {
        ofn.lpstrTitle = "Save log";
        ofn.lpstrFilter = "Log files (*.log;*.txt)\0*.log;*.txt\0All Files (*.*)\0*.*\0";
        ofn.lpstrDefExt = "log";
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
        return GetSaveFileNameA(&ofn) ? std::string(path) : std::string();
    }
    ofn.lpstrTitle = "Browse";
    ofn.lpstrFilter = "MOT Files (*.mot)\0*.mot\0All Files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameA(&ofn) ? std::string(path) : std::string();
}

std::vector<std::string> ChooseFilesBox(HWND owner, const std::string& last) {
    // The folder, then each name, each ended by a NUL, and a second NUL at the end; a
    // single choice is one full path.
    std::vector<char> buffer(32 * 1024, '\0');
    std::strncpy(buffer.data(), last.c_str(), MAX_PATH - 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = "Browse";
    ofn.lpstrFilter = "MOT Files (*.mot)\0*.mot\0All Files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_EXPLORER;
    if (!GetOpenFileNameA(&ofn)) return {};
    return ChosenFiles(buffer.data(), buffer.size());
}

std::vector<std::string> ChosenFiles(const char* buffer, std::size_t size) {
    std::vector<std::string> parts;
    const char* const end = buffer + size;
    for (const char* p = buffer; p < end && *p != '\0';) {
        // A part without its NUL inside the buffer is cut off: it names no whole file.
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
        if (nul == nullptr) break;
        parts.emplace_back(p, nul);
        p = nul + 1;
    }
    if (parts.size() <= 1) return parts;
    std::vector<std::string> files;
    std::string folder = parts[0];
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    for (std::size_t i = 1; i < parts.size(); ++i) files.push_back(folder + parts[i]);
    return files;
}

std::string WindowText(HWND window) {
    if (window == nullptr) return {};
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int got = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

std::string ListText(HWND list, UINT get_length, UINT get_text, int index) {
    const LRESULT length = SendMessageA(list, get_length, index, 0);
    if (length < 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    SendMessageA(list, get_text, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

HFONT MakeFont(int pixels, int weight) {
    return CreateFontA(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, "MS Shell Dlg 2");
}

// Writes the text to path through a new file beside it, so that a failed write leaves
// an older file of that name as it was. Empty on success, else why not.
std::string WriteWholeFile(const std::string& path, const std::string& text) {
    std::string temp;
    const int fd = borvane::platform::CreateFileBeside(path, &temp);
    if (fd < 0) return std::strerror(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int sync = done == text.size() ? borvane::platform::SyncFile(fd) : EIO;
    close(fd);
    int rc = sync;
    if (rc == 0) rc = borvane::platform::ReplaceFileWith(temp.c_str(), path.c_str());
    if (rc != 0) {
        DeleteFileA(temp.c_str());
        return std::strerror(rc);
    }
    return {};
}

INT_PTR CALLBACK AboutProc(HWND box, UINT message, WPARAM w, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // Its text is written as the box opens, like the rest of the box's content.
            // The static control breaks lines at "\r\n", as the log pane does.
            SetDlgItemTextA(box, IDC_ABOUT_TEXT, LogPaneText(AboutText()).c_str());
            SendDlgItemMessageA(box, IDC_ABOUT_ICON, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_INFORMATION)), 0);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
                EndDialog(box, LOWORD(w));
                return TRUE;
            }
            break;
        default: break;
    }
    return FALSE;
}

}  // namespace kestrin::win32

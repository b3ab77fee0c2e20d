// The choices a Kestrin dialog remembers between starts, one key each, and the storage
// they are kept in: QSettings for the Qt dialog, an INI file for the Win32 dialog.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "controls.h"

namespace kestrin {

// Where a toolkit keeps the remembered choices. Values not stored read as empty, 0 or
// false.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::string Text(const char* key) const = 0;
    virtual int Number(const char* key) const = 0;
    virtual bool Flag(const char* key) const = 0;
    virtual std::vector<std::string> List(const char* key) const = 0;
    // Writes are kept until Save, which stores them together; a store that cannot be
    // written leaves the choices unremembered.
    virtual void SetText(const char* key, const std::string& value) = 0;
    virtual void SetNumber(const char* key, int value) = 0;
    virtual void SetFlag(const char* key, bool value) = 0;
    virtual void SetList(const char* key, const std::vector<std::string>& value) = 0;
    virtual bool Save() = 0;
};

// How a remembered choice is read from and put into its control.
enum class ChoiceKind {
    kPort,   // the port list: a port's name ("COM5"), or the text typed into the list
    kIndex,  // a list's selected entry, by position
    kCheck,  // a check box
    kFiles,  // the file list, in order
};

struct RememberedChoice {
    const char* key;
    int control;
    ChoiceKind kind;
};

inline constexpr std::array<RememberedChoice, 9> kRememberedChoices = {{
    {"port", ctl::kPortList, ChoiceKind::kPort},
    {"interface", ctl::kInterfaceList, ChoiceKind::kIndex},
    {"device", ctl::kDeviceList, ChoiceKind::kIndex},
    {"turbo", ctl::kTurbo, ChoiceKind::kCheck},
    {"bootcore", ctl::kBootcore, ChoiceKind::kCheck},
    {"files", ctl::kFileList, ChoiceKind::kFiles},
    {"verify", ctl::kVerify, ChoiceKind::kCheck},
    {"connect_timeout", ctl::kConnectTimeout, ChoiceKind::kIndex},
    {"repeat", ctl::kRepeat, ChoiceKind::kCheck},
}};

// The line server the dialog forwards its station record to, kept with the remembered
// choices under these keys. The token stays in its file: only the file's name is kept,
// and the dialog never shows the token.
inline constexpr const char* kLineUrlKey = "line_url";
inline constexpr const char* kLineTokenFileKey = "line_token_file";

struct LineSettings {
    std::string url;         // "http://HOST:PORT"; empty: no forwarding
    std::string token_file;  // the file with the station's token
};

}  // namespace kestrin

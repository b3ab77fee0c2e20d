// The port a run uses, from the dialog's port list: the fixed entries COM1..COM9, then
// the serial ports found on this machine, or a name typed into the list's edit field.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// The name of a fixed entry by its list position: "COM1".."COM9" for 0..8, and "COM0"
// when nothing is selected (-1), which the kernel then fails to open.
std::array<char, 16> ComposePortName(int position);

// The port name the person chose, as the log and the record show it. Positions 0..8 are
// the fixed entries ("COM0" when nothing is selected); later positions are serial ports
// found on this machine, named by entry_name; text typed into the list's edit field
// (different from entry_text) is used as it stands.
std::string ChosenPortName(int position, std::string_view entry_text, std::string_view entry_name,
                           std::string_view edit_text);

// The port name a run hands the kernel. Positions 0..8 are the fixed entries and are composed;
// later positions are serial ports found on this machine, named by entry_name (their
// path). entry_text is what the list shows for the selected entry; text typed into the
// list's edit field (different from it) is used as it stands; the kernel maps COMn names as
// frontend::ports::PortDevicePath tells. A symbolic link (a /dev/serial/by-id name) is
// followed to its device first. A device name longer than 15 characters does not fit the
// kernel's field: the result is empty and *error says why.
std::optional<std::array<char, 16>> ResolvePortName(int position, std::string_view entry_text,
                                                    std::string_view entry_name,
                                                    std::string_view edit_text, std::string* error);

}  // namespace kestrin

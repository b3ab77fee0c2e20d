/*
 * Turns the port list's state into a port name. ChosenPortName picks typed text, a fixed COMn
 * entry or a found port's name. ResolvePortName passes that choice through KernelPortName and
 * packs the result into the kernel's 16-byte field. A result longer than kPortFieldChars is
 * refused, and an error text is returned instead.
 */
#include "port_choice.h"

#include <algorithm>
#include <cstring>

#include "serial_ports.h"

namespace kestrin {

namespace {

constexpr int kFixedEntries = 9;  // COM1..COM9

// At most 15 characters are copied and the array starts zeroed, so the last byte is always a
// terminator.
std::array<char, 16> ToPortField(std::string_view name) {
    std::array<char, 16> field{};
    std::memcpy(field.data(), name.data(), std::min<std::size_t>(name.size(), 15));
    return field;
}

}  // namespace

std::array<char, 16> ComposePortName(int position) {
    std::array<char, 16> name{};
    // Position 9 and later gives an empty name.
    if (position >= kFixedEntries) return name;
    std::memcpy(name.data(), "COM0", 4);
    // Position 4 turns "COM0" into "COM5"; -1 and lower keep "COM0".
    if (position >= 0) name[3] = static_cast<char>('1' + position);
    return name;
}

std::string ChosenPortName(int position, std::string_view entry_text, std::string_view entry_name,
                           std::string_view edit_text) {
    // Typed text wins when nothing is selected or when it differs from the selected entry's text;
    // an empty field never counts as typed.
    const bool typed = !edit_text.empty() && (position < 0 || edit_text != entry_text);
    if (typed) return std::string(edit_text);
    // Every negative position is clamped to -1 and so gives "COM0".
    if (position < kFixedEntries) return ComposePortName(std::max(position, -1)).data();
    return std::string(entry_name);
}

std::optional<std::array<char, 16>> ResolvePortName(int position, std::string_view entry_text,
                                                    std::string_view entry_name,
                                                    std::string_view edit_text,
                                                    std::string* error) {
    const std::string chosen = ChosenPortName(position, entry_text, entry_name, edit_text);
    const std::string name = frontend::ports::KernelPortName(chosen);
    if (name.size() > frontend::ports::kPortFieldChars) {
        if (error) {
            *error = "The port name \"" + chosen + "\"";
            // The mapped name is mentioned only when KernelPortName changed the chosen one.
            if (name != chosen) *error += " leads to \"" + name + "\", which";
            *error +=
                " is longer than 15 characters. Please choose a shorter path "
                "(for example a symbolic link).";
        }
        return std::nullopt;
    }
    return ToPortField(name);
}

}  // namespace kestrin

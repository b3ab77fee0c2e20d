// The rules a download applies to its list of firmware files, by base name: which file
// goes last and which files are erased before they are programmed. Both front ends
// download through these rules, so a list gives the same run from either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frontend::run {

// The text after the last path separator, '/' or '\' (a list may carry paths written
// either way); none for a path without a separator: a bare name has no base name, so
// no prefix rule applies to it.
std::optional<std::string_view> BaseName(std::string_view path);

// True when the base name begins with prefix, compared without regard to case.
bool BaseNameStartsWith(std::string_view path, std::string_view prefix);

// Files whose base name begins with "Vovu.", "LP." or "RSPK." have their marked blocks
// erased before download: those images leave no byte of their blocks to chance.
bool NeedsErase(std::string_view path);

// With more than one file, exchanges the last file whose base name begins with "Vovu."
// with the last file, so the version image is written once everything else is in place.
// Nothing else moves.
void ExchangeVovuLast(std::vector<std::string>& paths);

}  // namespace frontend::run

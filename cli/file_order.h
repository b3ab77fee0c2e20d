// The operator program's rules for a list of firmware files: which file goes last and
// which files are erased before they are programmed.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The text after the last '/' of a path; empty when the path has no '/' (a path
// without a folder has no base name, as in the operator program).
std::string BaseName(const std::string& path);

// With more than one file, exchanges the last file whose base name begins with "Vovu."
// (ignoring case) with the last file. Nothing else moves.
void MoveVersionImageLast(std::vector<std::string>& paths);

// True for base names beginning with "Vovu.", "LP." or "RSPK." (ignoring case): those
// files have their marked blocks erased before programming.
bool ErasedBeforeDownload(const std::string& path);

}  // namespace cli

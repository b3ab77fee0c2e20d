// The texts the operator reads on the dialog: option labels, times and run endings.
#pragma once

#include <string>

namespace kestrin {

// The About box's text: the program, its version and what it is for, lines ending in
// "\n".
std::string AboutText();

// Label texts of the two option check boxes.
const char* TurboLabel(bool checked);
const char* ModeLabel(bool checked);

// "(%.2f s)" of a duration in seconds.
std::string ElapsedText(double seconds);

// "Error: <text> (Code:<code>)\r\n " for a Status code.
std::string ErrorText(int code);

// "Faided in File[<file>] block 0x<r-1>" for a check result r.
std::string VerifyFailedText(int file, int result);

}  // namespace kestrin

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

// What the result label says while the run waits for the handset, with the whole seconds
// waited: "Switch on the handset: 12 s", or, when the handset was left in its loader by
// an earlier run (it ignores the host until it is switched off),
// "Switch the handset off and on: 12 s".
std::string WaitingText(bool handset_in_loader, double waited);

// The result of a run whose handset did not answer within seconds.
std::string NoAnswerResultText(int seconds);

// The result label's word while a handset that has answered is being flashed.
inline constexpr const char* kRunningText = "RUNNING";

// The second line of the result label while a handset whose run has ended must go before
// the next one is taken (repeat mode).
inline constexpr const char* kRemoveHandsetText = "Remove the handset";

// The counts under the lamp in repeat mode: "Passed 3\nFailed 1".
std::string CountsText(int passed, int failed);

// A choice of the connect time-out list: "for ever" for 0, else "30 s", "2 min".
std::string ConnectTimeoutText(int seconds);

}  // namespace kestrin

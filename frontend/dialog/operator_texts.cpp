/*
 * Builds the strings the operator reads on the dialog: option labels, elapsed and waiting times,
 * run results, repeat counts and time-out choices. Status and check failure texts come from the
 * status_text functions; this file only adds line endings to them.
 */
#include "operator_texts.h"

#include <cstdio>

#include "status_text.h"

namespace kestrin {

std::string AboutText() {
    // KESTRIN_VERSION must be a string literal, because it is joined to the neighbouring literals
    // at compile time.
    return "Kestrin " KESTRIN_VERSION
           "\nFirmware download for the Q810 handset\nover RS232 or JTAG.";
}

const char* TurboLabel(bool checked) {
    return checked ? "- *** Turbo Card" : "- Normal Rs232 Download";
}

const char* ModeLabel(bool checked) {
    return checked ? "- [ All ] Mode" : "- [ Skip ] Mode";
}

std::string ElapsedText(double seconds) {
    // snprintf cuts a longer text to fit these 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "(%.2f s)", seconds);
    return text;
}

std::string ErrorText(int code) {
    return frontend::binding::StatusErrorText(code) + "\r\n ";
}

std::string VerifyFailedText(int file, int result) {
    return frontend::binding::CheckFailedText(file, result);
}

std::string WaitingText(bool handset_in_loader, double waited) {
    // Zero, negative and NaN waits read as 0 s, and fractions are cut, so 12.9 reads "12 s".
    const long seconds = waited > 0 ? static_cast<long>(waited) : 0;
    return std::string(handset_in_loader ? "Switch the handset off and on"
                                         : "Switch on the handset") +
           ": " + std::to_string(seconds) + " s";
}

std::string NoAnswerResultText(int seconds) {
    return "FAILED: no answer from the handset within " + std::to_string(seconds) + " s";
}

std::string CountsText(int passed, int failed) {
    return "Passed " + std::to_string(passed) + "\nFailed " + std::to_string(failed);
}

std::string ConnectTimeoutText(int seconds) {
    // Only whole minutes of at least 120 s become minutes: 120 gives "2 min", while 90 and 60 stay
    // "90 s" and "60 s".
    if (seconds <= 0) return "for ever";
    if (seconds >= 120 && seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

}  // namespace kestrin

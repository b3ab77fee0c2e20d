#include "operator_texts.h"

#include <cstdio>

#include "status_text.h"

namespace kestrin {

std::string AboutText() {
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

}  // namespace kestrin

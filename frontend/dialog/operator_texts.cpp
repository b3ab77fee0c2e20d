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
    char text[160];
    std::snprintf(text, sizeof text, "Error: %s (Code:%d)\r\n ", frontend::StatusText(code), code);
    return text;
}

std::string VerifyFailedText(int file, int result) {
    char text[64];
    std::snprintf(text, sizeof text, "Faided in File[%d] block 0x%x", file,
                  static_cast<unsigned>(result - 1));
    return text;
}

}  // namespace kestrin

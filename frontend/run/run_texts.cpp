/*
 * Builds the texts a run leaves behind: a failure line from a Status code, the separator line that
 * heads a run in a log, local and UTC timestamps, and a kernel message extended with where the
 * emulator library was looked for.
 */
#include "run_texts.h"

#include <cstdio>
#include <ctime>

#include "status_text.h"
#include "trg_abi.h"

namespace frontend::run {

std::string FailedResultText(int status) {
    char text[160];
    // The 160-byte buffer cuts an over-long status text rather than overflowing. Status -320 gives
    // "FAILED: <its text> (Code:-320)".
    std::snprintf(text, sizeof text, "FAILED: %s (Code:%d)", binding::StatusText(status), status);
    return text;
}

std::string RunSeparator(const std::string& date_time, const std::string& port,
                         const std::vector<std::string>& files) {
    std::string line = "==== " + date_time + "  port " + port + "  files:";
    // The first file follows a space and each later one follows ", ". Files {"a","b"} give "...
    // files: a, b ====", and no files give "files: ====".
    for (std::size_t i = 0; i < files.size(); ++i) line += (i == 0 ? " " : ", ") + files[i];
    return line + " ====";
}

std::string NowDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string UtcIso8601(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string ExplainKernelMessage(const std::string& text, const std::string& caption,
                                 const std::string& start_directory) {
    // The kernel's text for an emulator library that cannot be loaded begins with the
    // file's name and goes on with the system's reason.
    static const std::string kLibraryError = "Error loading " TRG_LIBRARY_FILE;
    // rfind(prefix, 0) tests only the start of text. Text with another caption, or with the
    // library error anywhere but the start, comes back unchanged.
    if (caption != "DLL Error" || text.rfind(kLibraryError, 0) != 0) return text;
    return text +
           "\r\n The JTAG interface needs the emulator library " TRG_LIBRARY_FILE
           " and its " TRG_BOARD_FILE " in the start directory " +
           start_directory + ".";
}

}  // namespace frontend::run

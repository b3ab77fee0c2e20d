/*
 * Checks a run's firmware files before any link is opened and names the first one that fails.
 * CheckFirmwareFile stats the path, refuses anything but a regular file, then streams the bytes
 * through RecordCounter to total the S3 data bytes. PreflightFiles applies that check to each path
 * in order, adds the kernel's record check when a binding is given and any expected SHA-256, and
 * finally checks the loader file if it exists. Problems come back as text; only the loader's
 * refusal carries a status other than the default.
 */
#include "preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "binary_file.h"
#include "sha256.h"

namespace frontend::run {

namespace {

// Any character that is not a hexadecimal digit gives -1, so a line with a malformed count is
// skipped rather than counted.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Counts the data bytes of the S3 records in text, which ends after a whole line or at
// the end of the file.
class RecordCounter {
public:
    // column_ and head_ persist between calls, so a line split across two 65536-byte reads still
    // counts once. A CRLF pair calls EndLine twice; the second call sees column_ 0 and adds
    // nothing.
    void Feed(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n' || c == '\r') {
                EndLine();
                continue;
            }
            // Only the first four characters decide: "S3" and the count.
            if (column_ < 4) head_[column_] = c;
            ++column_;
        }
    }

    // The S3 count covers the 4 address bytes, the data and the checksum byte, so data is count
    // minus 5: "S315..." gives 0x15 = 21, so 16 data bytes. A count of 5 or less, a non-hex count,
    // or a line shorter than four characters adds nothing.
    void EndLine() {
        if (column_ >= 4 && head_[0] == 'S' && head_[1] == '3') {
            const int high = HexDigit(head_[2]);
            const int low = HexDigit(head_[3]);
            if (high >= 0 && low >= 0 && high * 16 + low > 5)
                bytes_ += static_cast<uint64_t>(high * 16 + low - 5);
        }
        column_ = 0;
    }

    uint64_t Bytes() const { return bytes_; }

private:
    char head_[4] = {};
    std::size_t column_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace

// Only the file type in st_mode decides; every non-regular type other than a FIFO or a directory,
// a socket included, is reported as "a device".
std::string NotRegularFileText(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return {};
    return std::string("not a regular file (") +
           (S_ISFIFO(st.st_mode)  ? "a FIFO"
            : S_ISDIR(st.st_mode) ? "a folder"
                                  : "a device") +
           ")";
}

FirmwareFileCheck CheckFirmwareFile(const std::string& path) {
    FirmwareFileCheck check;
    struct stat st {};
    if (path.empty()) {
        check.problem = "no file named";
        return check;
    }
    // stat runs before open so that a FIFO or folder is refused without being opened; a missing
    // file reports the system's errno text.
    if (stat(path.c_str(), &st) != 0) {
        check.problem = std::strerror(errno);
        return check;
    }
    check.problem = NotRegularFileText(st);
    if (!check.problem.empty()) return check;
    // As bytes (a 0x1A would end a text-mode read on Windows).
    const int fd = open(path.c_str(), borvane::platform::kOpenReadNoWait);
    if (fd < 0) {
        check.problem = std::strerror(errno);
        return check;
    }
    borvane::platform::PrepareSequentialRead(fd);
    RecordCounter counter;
    char buffer[65536];
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not reported as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            check.problem = std::strerror(errno);
            close(fd);
            return check;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        counter.Feed(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // Counts a last line that has no line end; when the file ended with one, column_ is 0 and
    // nothing is added.
    counter.EndLine();
    check.data_bytes = counter.Bytes();
    // The byte total tells an empty file apart from one whose lines are all records without data,
    // such as header or termination records only.
    if (total == 0)
        check.problem = "the file is empty";
    else if (check.data_bytes == 0)
        check.problem = "the file holds no S3 data records";
    return check;
}

// error is written on every failure path, so callers must pass a non-null pointer; the returned
// hex text is empty exactly then.
std::string FileSha256(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), borvane::platform::kOpenReadNoWait);
    if (fd < 0) {
        *error = std::strerror(errno);
        return {};
    }
    frontend::support::Sha256 sha;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            close(fd);
            return {};
        }
        if (n == 0) break;
        sha.Update(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const auto digest = sha.Final();
    return frontend::support::HexText(digest.data(), digest.size());
}

namespace {

// Only A to F need lowering for hexadecimal text; this lets an expected digest in either case
// match FileSha256's lower-case output.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The kernel's record check of one file: the problem, or empty (a note on accepted wrong
// checksums goes to *note).
std::string RecordProblem(const binding::KernelBinding& k, const std::string& path, bool accept,
                          std::string* note) {
    // reason is zero-filled, so a kernel that writes no text gives an empty string: a refusal then
    // falls back to a fixed text, and a success records no note.
    char reason[512] = {};
    const int rc = k.dl_CheckMotFile(path.c_str(), accept ? 1 : 0, reason, sizeof reason);
    if (rc != 0) return reason[0] ? reason : "the kernel refuses its records";
    if (note) *note = reason;
    return {};
}

// Paths are compared as exact strings, so a listed file passes only under the same spelling. Every
// entry for the path is checked and its digest recomputed; the first mismatch or read failure is
// returned.
std::string DigestProblem(const PreflightChecks& checks, const std::string& path) {
    for (const ExpectedDigest& e : checks.expected) {
        if (e.path != path) continue;
        std::string error;
        const std::string actual = FileSha256(path, &error);
        if (actual.empty()) return "cannot compute its SHA-256: " + error;
        if (actual != Lower(e.sha256)) return "SHA-256 " + actual + ", expected " + Lower(e.sha256);
    }
    return {};
}

}  // namespace

std::optional<PreflightProblem> PreflightFiles(const std::vector<std::string>& paths,
                                               std::vector<uint64_t>* data_bytes,
                                               const PreflightChecks& checks,
                                               std::vector<std::string>* notes) {
    // Clearing first keeps data_bytes[i] aligned with file i; after a failure it holds only the
    // files before the failing one.
    if (data_bytes) data_bytes->clear();
    if (notes) notes->clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const int file = static_cast<int>(i);
        const FirmwareFileCheck check = CheckFirmwareFile(paths[i]);
        if (!check.problem.empty()) return PreflightProblem{file, paths[i], check.problem};
        if (checks.kernel) {
            std::string note;
            const std::string problem =
                RecordProblem(*checks.kernel, paths[i], checks.accept_bad_checksums, &note);
            if (!problem.empty()) return PreflightProblem{file, paths[i], problem};
            if (!note.empty() && notes)
                notes->push_back(PreflightText(PreflightProblem{file, paths[i], note}));
        }
        const std::string digest = DigestProblem(checks, paths[i]);
        if (!digest.empty()) return PreflightProblem{file, paths[i], digest};
        if (data_bytes) data_bytes->push_back(check.data_bytes);
    }
    // The loader is checked only after every file passed and only if it exists; its refusal
    // carries BORVANE_CONVERT_LOADER_FAILED instead of the image status.
    struct stat st {};
    if (checks.kernel && !checks.loader_path.empty() &&
        stat(checks.loader_path.c_str(), &st) == 0) {
        std::string note;
        const std::string problem =
            RecordProblem(*checks.kernel, checks.loader_path, checks.accept_bad_checksums, &note);
        if (!problem.empty())
            return PreflightProblem{kLoaderFile, checks.loader_path, problem,
                                    BORVANE_CONVERT_LOADER_FAILED};
        if (!note.empty() && notes)
            notes->push_back(
                PreflightText(PreflightProblem{kLoaderFile, checks.loader_path, note}));
    }
    return std::nullopt;
}

// The index is printed as stored, so the first file reads "File[0] a.mot: the file is empty".
std::string PreflightText(const PreflightProblem& problem) {
    if (problem.file == kLoaderFile) return "Loader " + problem.path + ": " + problem.problem;
    return "File[" + std::to_string(problem.file) + "] " + problem.path + ": " + problem.problem;
}

}  // namespace frontend::run

#include "preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "binary_file.h"

namespace frontend::run {

namespace {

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
    counter.EndLine();
    check.data_bytes = counter.Bytes();
    if (total == 0)
        check.problem = "the file is empty";
    else if (check.data_bytes == 0)
        check.problem = "the file holds no S3 data records";
    return check;
}

std::optional<PreflightProblem> PreflightFiles(const std::vector<std::string>& paths,
                                               std::vector<uint64_t>* data_bytes) {
    if (data_bytes) data_bytes->clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const FirmwareFileCheck check = CheckFirmwareFile(paths[i]);
        if (!check.problem.empty())
            return PreflightProblem{static_cast<int>(i), paths[i], check.problem};
        if (data_bytes) data_bytes->push_back(check.data_bytes);
    }
    return std::nullopt;
}

std::string PreflightText(const PreflightProblem& problem) {
    return "File[" + std::to_string(problem.file) + "] " + problem.path + ": " + problem.problem;
}

}  // namespace frontend::run

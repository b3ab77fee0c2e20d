// What the fuzz harnesses share: a broken promise ends the process (the fuzzer keeps
// the input), and the inputs reach the kernel as files in a scratch folder of the
// process's own.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzzsupport {

inline void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz target: broken promise: %s\n", what);
        std::abort();
    }
}

// "/tmp/borvane-fuzz-XXXXXX", made on first use and removed with its files at exit. The
// name lives in a plain array: a string would be destroyed before the removal runs.
inline const char* ScratchDir() {
    static char dir[] = "/tmp/borvane-fuzz-XXXXXX";
    static const bool made = [] {
        Require(mkdtemp(dir) != nullptr, "scratch folder");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return true;
    }();
    (void)made;
    return dir;
}

// The file `name` of the scratch folder, with these bytes. A fresh file each time:
// rewriting one in place makes some file systems flush it to disk on every close.
inline std::string WriteScratch(const char* name, const uint8_t* data, size_t size) {
    const std::string path = std::string(ScratchDir()) + "/" + name;
    ::unlink(path.c_str());
    FILE* f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr, "cannot write a scratch file");
    if (size > 0) Require(std::fwrite(data, 1, size, f) == size, "short write of a scratch file");
    Require(std::fclose(f) == 0, "cannot close a scratch file");
    return path;
}

inline std::string WriteScratch(const char* name, const std::string& text) {
    return WriteScratch(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Whether text is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
inline bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= text.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace fuzzsupport

// Runs a fuzz target (LLVMFuzzerTestOneInput) without a fuzzing engine, so that every
// build replays it under ctest with any compiler:
//   fuzz_<name>_replay [-dict=FILE] [-runs=N] CORPUS_DIR...
// Every file of the corpus folders first, in name order, then N inputs (2000 unless
// told) made from them by a fixed-seed series of edits: bytes changed, spans dropped,
// duplicated or taken from another corpus file, and the dictionary's words (libFuzzer's
// dictionary format) put in, with every fifth input made from scratch out of words and
// random bytes. Any broken check of the target ends the process.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz replay: %s\n", what.c_str());
    std::exit(2);
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One word of a dictionary line: [name=]"text" with \\, \" and \xNN escapes. Blank
// lines and lines starting with '#' hold none; anything else is a broken dictionary.
bool ParseWord(std::string_view line, std::string& word, std::string& error) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
        line.remove_prefix(1);
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') return false;
    const size_t open = line.find('"');
    if (open == std::string_view::npos || line.size() < open + 2 || line.back() != '"') {
        error = "not a quoted word";
        return false;
    }
    const std::string_view body = line.substr(open + 1, line.size() - open - 2);
    word.clear();
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            word += body[i];
            continue;
        }
        if (i + 1 < body.size() && (body[i + 1] == '\\' || body[i + 1] == '"')) {
            word += body[++i];
        } else if (i + 3 < body.size() && body[i + 1] == 'x' && HexDigit(body[i + 2]) >= 0 &&
                   HexDigit(body[i + 3]) >= 0) {
            word += static_cast<char>(HexDigit(body[i + 2]) * 16 + HexDigit(body[i + 3]));
            i += 3;
        } else {
            error = "bad escape";
            return false;
        }
    }
    return true;
}

std::vector<std::string> ReadDictionary(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read the dictionary " + path);
    std::vector<std::string> words;
    std::string line, word, error;
    for (int number = 1; std::getline(in, line); ++number) {
        if (ParseWord(line, word, error)) words.push_back(word);
        if (!error.empty()) Fail(path + ":" + std::to_string(number) + ": " + error);
    }
    return words;
}

struct Inputs {
    std::vector<Bytes> seeds;
    std::vector<std::string> words;
    std::mt19937 rng{20261212u};

    size_t Below(size_t n) { return n == 0 ? 0 : rng() % n; }

    void InsertWord(Bytes& out) {
        if (words.empty()) return;
        const std::string& w = words[Below(words.size())];
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(Below(out.size() + 1)), w.begin(),
                   w.end());
    }

    // A span of `from` (at most 64 bytes) put at a random place of `out`.
    void InsertSpan(Bytes& out, const Bytes& from) {
        if (from.empty()) return;
        const size_t at = Below(from.size());
        const size_t len = std::min<size_t>(from.size() - at, 1 + Below(64));
        const Bytes span(from.begin() + static_cast<std::ptrdiff_t>(at),
                         from.begin() + static_cast<std::ptrdiff_t>(at + len));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(Below(out.size() + 1)), span.begin(),
                   span.end());
    }

    Bytes Mutated() {
        Bytes out = seeds[Below(seeds.size())];
        const int edits = 1 + static_cast<int>(Below(6));
        for (int e = 0; e < edits; ++e) {
            switch (Below(5)) {
                case 0:
                    if (!out.empty()) out[Below(out.size())] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    if (!out.empty()) {
                        const size_t at = Below(out.size());
                        const size_t len = std::min<size_t>(out.size() - at, 1 + Below(16));
                        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                                  out.begin() + static_cast<std::ptrdiff_t>(at + len));
                    }
                    break;
                case 2: InsertWord(out); break;
                case 3: {
                    const Bytes copy = out;
                    InsertSpan(out, copy);
                    break;
                }
                default: InsertSpan(out, seeds[Below(seeds.size())]);
            }
        }
        return out;
    }

    Bytes Fresh() {
        Bytes out;
        const int pieces = static_cast<int>(Below(24));
        for (int p = 0; p < pieces; ++p) {
            if (!words.empty() && rng() % 2) {
                InsertWord(out);
            } else {
                for (size_t n = 1 + Below(8); n > 0; --n)
                    out.push_back(static_cast<uint8_t>(rng()));
            }
        }
        return out;
    }
};

void Run(const Bytes& input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    Inputs inputs;
    long runs = 2000;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-dict=", 0) == 0) {
            inputs.words = ReadDictionary(arg.substr(6));
        } else if (arg.rfind("-runs=", 0) == 0) {
            runs = std::strtol(arg.c_str() + 6, nullptr, 10);
        } else {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            if (ec) Fail("cannot list " + arg + ": " + ec.message());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        inputs.seeds.push_back(ReadFile(file));
        Run(inputs.seeds.back());
    }
    std::printf("replayed %zu corpus files\n", files.size());
    if (inputs.seeds.empty()) inputs.seeds.emplace_back();

    for (long i = 0; i < runs; ++i) Run(i % 5 == 0 ? inputs.Fresh() : inputs.Mutated());
    std::printf("ran %ld generated inputs (%zu dictionary words)\n", runs, inputs.words.size());
    return 0;
}

// Runs the S-record fuzz target without a fuzzing engine: every file of the corpus given
// on the command line, then a fixed-seed series of mutated and generated inputs, so that
// the target's invariants are checked under ctest with any compiler.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void Run(const Bytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

// Pieces that steer mutations towards the decoder's edges: record types, line ends,
// counts at and past the limits, addresses at device ends and outside them.
const std::string kTokens[] = {"S3", "S7", "S0", "S5", "s3", "\r\n", "\n", "\r", "15", "30",
                               "05", "04", "00", "FF", "ff", "0000", "00000FF0", "00010FF8",
                               "00001000", "FFFFFFFF", "0000FFFF", "G", " ", std::string(1, '\0'),
                               std::string(120, 'A')};

std::string Hex2(unsigned v) {
    char s[3];
    std::snprintf(s, sizeof s, "%02X", v & 0xFF);
    return s;
}

// A well-formed S3 record near one of the fuzz target's devices.
std::string RandomRecord(std::mt19937& rng) {
    static const uint32_t bases[] = {0x0, 0xF00, 0x10000, 0x10FC0, 0x8000};
    const uint32_t address = bases[rng() % std::size(bases)] + rng() % 0x100;
    const unsigned n = rng() % 44;
    std::string line = "S3" + Hex2(n + 5);
    unsigned sum = n + 5;
    for (int shift = 24; shift >= 0; shift -= 8) {
        line += Hex2(address >> shift);
        sum += (address >> shift) & 0xFF;
    }
    for (unsigned i = 0; i < n; ++i) {
        const unsigned b = rng() & 0xFF;
        line += Hex2(b);
        sum += b;
    }
    return line + Hex2(~sum) + "\n";
}

Bytes Mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
            case 0:  // change a byte
                if (!out.empty()) out[rng() % out.size()] = static_cast<uint8_t>(rng());
                break;
            case 1:  // drop a span
                if (!out.empty()) {
                    const size_t at = rng() % out.size();
                    const size_t len = std::min<size_t>(out.size() - at, rng() % 16);
                    out.erase(out.begin() + at, out.begin() + at + len);
                }
                break;
            case 2: {  // insert a token
                const std::string& token = kTokens[rng() % std::size(kTokens)];
                const size_t at = rng() % (out.size() + 1);
                out.insert(out.begin() + at, token.begin(), token.end());
                break;
            }
            default: {  // insert a whole record
                const std::string record = RandomRecord(rng);
                const size_t at = rng() % (out.size() + 1);
                out.insert(out.begin() + at, record.begin(), record.end());
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    for (const Bytes& seed : seeds) Run(seed);
    std::printf("replayed %zu corpus files\n", seeds.size());
    if (seeds.empty()) seeds.emplace_back();

    std::mt19937 rng(20261212u);
    constexpr int kGenerated = 2000;
    for (int i = 0; i < kGenerated; ++i) {
        if (i % 5 == 0) {
            std::string text = "S00600004844521B\n";
            const int records = static_cast<int>(rng() % 12);
            for (int r = 0; r < records; ++r) text += RandomRecord(rng);
            if (rng() % 2) text += "S70500000000FA\n";
            Run(Bytes(text.begin(), text.end()));
        } else {
            Run(Mutate(seeds[rng() % seeds.size()], rng));
        }
    }
    std::printf("ran %d generated inputs\n", kGenerated);
    return 0;
}

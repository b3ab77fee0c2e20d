// Runs the INI fuzz target without a fuzzing engine: every file of the corpus given on
// the command line, then a fixed-seed series of random and mutated inputs, so that the
// target's checks run under ctest on any compiler.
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

// Pieces that steer random inputs towards the reader's interesting paths.
const std::string kTokens[] = {"[", "]", "=", "\r\n", "\n", "\r", ";", "#", "\"", " ", "\t",
                               "0x", "-", "FLASH_DEVICE_0", "FLASH_DEVICE", "SKIP_PROGRAM_REGION",
                               "RegionAddr0", "PhyLen", "[FLASH_DEVICE_1]\n", "\xEF\xBB\xBF",
                               std::string(1, '\0')};

Bytes Mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
            case 0:  // flip a byte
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
            default: {  // duplicate a span
                if (out.empty()) break;
                const size_t at = rng() % out.size();
                const size_t len = std::min<size_t>(out.size() - at, rng() % 64);
                Bytes span(out.begin() + at, out.begin() + at + len);
                out.insert(out.begin() + rng() % (out.size() + 1), span.begin(), span.end());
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
    constexpr int kGenerated = 3000;
    for (int i = 0; i < kGenerated; ++i) {
        if (i % 4 == 0) {
            Bytes random(rng() % 512);
            for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
            Run(random);
        } else {
            Run(Mutate(seeds[rng() % seeds.size()], rng));
        }
    }
    std::printf("ran %d generated inputs\n", kGenerated);
    return 0;
}

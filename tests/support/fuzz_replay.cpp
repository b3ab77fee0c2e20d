/*
 * Runs a fuzz target without a fuzzing engine: every regular file in each directory argument is
 * passed once to LLVMFuzzerTestOneInput, then config.generated more inputs are made and run. Each
 * generated input is either the output of config.fresh, every fresh_every-th time, or a randomly
 * chosen seed changed by one to max_edits edits. A fixed random seed makes the generated sequence
 * the same on every run.
 */
#include "support/fuzz_replay.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace testsupport {
namespace {

void Run(const FuzzBytes& input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

// The span is copied out first, because inserting a vector's own range into itself is not allowed;
// it has up to 63 bytes, cut at the end of the data.
void DuplicateSpan(FuzzBytes& out, std::mt19937& rng) {
    if (out.empty()) return;
    const size_t at = rng() % out.size();
    const size_t len = std::min<size_t>(out.size() - at, rng() % 64);
    const FuzzBytes span(out.begin() + at, out.begin() + at + len);
    out.insert(out.begin() + rng() % (out.size() + 1), span.begin(), span.end());
}

FuzzBytes Mutate(const FuzzBytes& seed, std::mt19937& rng, const FuzzReplay& config) {
    FuzzBytes out = seed;
    // max_edits must be positive, since it is used as a modulus.
    const int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(config.max_edits));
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
            case 2:  // insert a token
                if (!config.tokens.empty()) {
                    const std::string& token = config.tokens[rng() % config.tokens.size()];
                    // The range includes out.size(), so a token can also be appended at the end.
                    const size_t at = rng() % (out.size() + 1);
                    out.insert(out.begin() + at, token.begin(), token.end());
                }
                break;
            default:
                if (config.domain_edit) {
                    config.domain_edit(out, rng);
                } else {
                    DuplicateSpan(out, rng);
                }
        }
    }
    return out;
}

}  // namespace

int RunFuzzReplay(int argc, char** argv, const FuzzReplay& config) {
    std::vector<FuzzBytes> seeds;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    for (const FuzzBytes& seed : seeds) Run(seed);
    std::printf("replayed %zu corpus files\n", seeds.size());
    // With no corpus, mutation starts from one empty input.
    if (seeds.empty()) seeds.emplace_back();

    std::mt19937 rng(20261212u);
    for (int i = 0; i < config.generated; ++i) {
        // i = 0 counts, so the first generated input is fresh; with fresh_every 10, inputs 0, 10,
        // 20 and so on are fresh.
        if (config.fresh && config.fresh_every > 0 && i % config.fresh_every == 0) {
            Run(config.fresh(rng));
        } else {
            Run(Mutate(seeds[rng() % seeds.size()], rng, config));
        }
    }
    std::printf("ran %d generated inputs\n", config.generated);
    return 0;
}

}  // namespace testsupport

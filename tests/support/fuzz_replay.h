// Runs a fuzz target (LLVMFuzzerTestOneInput) without a fuzzing engine: every file of the
// corpus folders named on the command line, then a fixed-seed series of mutated and
// freshly made inputs, so that the target's checks run under ctest with any compiler.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

using FuzzBytes = std::vector<uint8_t>;

struct FuzzReplay {
    // Pieces that mutations insert, steering inputs towards the target's edges.
    std::vector<std::string> tokens;
    int generated = 2000;  // inputs made after the corpus
    int fresh_every = 5;   // every n-th of them is made from scratch by `fresh`
    int max_edits = 6;     // edits per mutated input
    std::function<FuzzBytes(std::mt19937&)> fresh;
    // One edit of the target's own kind; by default a span of the input is duplicated.
    std::function<void(FuzzBytes&, std::mt19937&)> domain_edit;
};

int RunFuzzReplay(int argc, char** argv, const FuzzReplay& config);

}  // namespace testsupport

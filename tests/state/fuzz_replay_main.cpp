// Replays the INI fuzz target under ctest: the corpus, then mutated and random inputs.
#include <cstdint>
#include <random>
#include <string>

#include "support/fuzz_replay.h"

namespace {

// Pieces that steer random inputs towards the reader's interesting paths.
const std::vector<std::string> kTokens = {"[",
                                          "]",
                                          "=",
                                          "\r\n",
                                          "\n",
                                          "\r",
                                          ";",
                                          "#",
                                          "\"",
                                          " ",
                                          "\t",
                                          "0x",
                                          "-",
                                          "FLASH_DEVICE_0",
                                          "FLASH_DEVICE",
                                          "SKIP_PROGRAM_REGION",
                                          "RegionAddr0",
                                          "PhyLen",
                                          "[FLASH_DEVICE_1]\n",
                                          "\xEF\xBB\xBF",
                                          std::string(1, '\0')};

}  // namespace

// Passes the command line and the settings below to RunFuzzReplay and returns its result as the
// process's exit status.
int main(int argc, char** argv) {
    testsupport::FuzzReplay config;
    // The tokens steer inputs towards section headers, keys, comments, each kind of line ending, a
    // byte-order mark and an embedded NUL.
    config.tokens = kTokens;
    config.generated = 3000;
    config.fresh_every = 4;
    config.max_edits = 8;
    config.fresh = [](std::mt19937& rng) {
        // The length is a draw modulo 512, so 0 to 511 bytes: a draw of 1000 gives 488, and any
        // multiple of 512 gives an empty input.
        testsupport::FuzzBytes random(rng() % 512);
        // Each byte keeps only the low 8 bits of its own draw, so 0x1A2B stores 0x2B.
        for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
        return random;
    };
    return testsupport::RunFuzzReplay(argc, argv, config);
}

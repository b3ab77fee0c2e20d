// Replays the S-record fuzz target under ctest: the corpus, then mutated inputs and
// whole S-record files made of records near the target's devices.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_replay.h"
#include "support/srecord_writer.h"

namespace {

// Pieces that steer mutations towards the decoder's edges: record types, line ends,
// counts at and past the limits, addresses at device ends and outside them.
const std::vector<std::string> kTokens = {"S3",
                                          "S7",
                                          "S0",
                                          "S5",
                                          "s3",
                                          "\r\n",
                                          "\n",
                                          "\r",
                                          "15",
                                          "30",
                                          "05",
                                          "04",
                                          "00",
                                          "FF",
                                          "ff",
                                          "0000",
                                          "00000FF0",
                                          "00010FF8",
                                          "00001000",
                                          "FFFFFFFF",
                                          "0000FFFF",
                                          "G",
                                          " ",
                                          std::string(1, '\0'),
                                          std::string(120, 'A')};

// A well-formed S3 record near one of the fuzz target's devices.
std::string RandomRecord(std::mt19937& rng) {
    static const uint32_t bases[] = {0x0, 0xF00, 0x10000, 0x10FC0, 0x8000};
    const uint32_t address = bases[rng() % std::size(bases)] + rng() % 0x100;
    const unsigned n = rng() % 44;
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng() & 0xFF);
    return testsupport::SRecordLine(3, address, data);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::FuzzReplay config;
    config.tokens = kTokens;
    config.generated = 2000;
    config.fresh_every = 5;
    config.max_edits = 6;
    config.fresh = [](std::mt19937& rng) {
        std::string text = "S00600004844521B\n";
        const int records = static_cast<int>(rng() % 12);
        for (int r = 0; r < records; ++r) text += RandomRecord(rng);
        if (rng() % 2) text += "S70500000000FA\n";
        return testsupport::FuzzBytes(text.begin(), text.end());
    };
    config.domain_edit = [](testsupport::FuzzBytes& out, std::mt19937& rng) {
        const std::string record = RandomRecord(rng);
        const size_t at = rng() % (out.size() + 1);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), record.begin(), record.end());
    };
    return testsupport::RunFuzzReplay(argc, argv, config);
}

/*
 * Table-driven test of image::ApplySkipRegions and image::ReleaseLeadingSkipRun on the block marks
 * of devices 0 and 1. Each case configures a layout and lays its starting marks as text. It copies
 * its regions into the kernel's Skip table, applies them, optionally releases, then compares the
 * marks read back. The cases fix how a region's address range maps onto blocks, which marked
 * blocks turn to 's', and which leading 's' run the release turns back to 'x'.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/skip_regions.h"
#include "image_fixture.h"

namespace imagetest {
namespace {

constexpr uint32_t A = 0x10000;
constexpr uint32_t m = 0x1000;  // main block size of the uniform device
constexpr uint32_t p = 0x1000;  // parameter block size of the boot-block device

enum class Layout {
    Uniform,    // device 0: 8 blocks of m at A; device 1: 2 blocks of m at 0x100000
    BootBlock,  // device 0: 4 parameter blocks of p at A, then 4 main blocks of 4p
};

struct SkipCase {
    const char* name;
    Layout layout;
    // The ninth character probes the block just past device 0's map; a region running past the map
    // must leave it alone.
    const char* marks;  // device 0, blocks 0..8 (block 8 lies beyond the map)
    std::vector<borvane::SkipRegion> regions;
    bool release;
    const char* expected;
    // Device 1 defaults to unmarked; only the release case sets it, to show that the release
    // leaves device 1's 's' marks as they are.
    const char* device1 = "..";
    const char* expected1 = "..";
};

TEST_F(ImageTest, SkipRegionsAndTheLeadingSkipRun) {
    // Worked cases: a region from A + 2.5m of size m spans blocks 2 and 3. A + p/2 for 2p spans
    // parameter blocks 0, 1 and half of 2, hence "sss". In the last case, blocks 0, 1 and 4 are
    // skipped, then the release gives 0 and 1 back.
    const SkipCase cases[] = {
        {"region on block boundaries",
         Layout::Uniform,
         "xxxxxx...",
         {{A + 2 * m, 2 * m}},
         false,
         "xxssxx..."},
        {"region starting inside a block takes the next block too",
         Layout::Uniform,
         "xxxxxx...",
         {{A + 2 * m + m / 2, m}},
         false,
         "xxssxx..."},
        {"blocks without image data stay unmarked",
         Layout::Uniform,
         "xxxxxx...",
         {{A + 6 * m, 2 * m}},
         false,
         "xxxxxx..."},
        {"an entry of size 0 is passed over",
         Layout::Uniform,
         "xxxxxx...",
         {{A, 0}},
         false,
         "xxxxxx..."},
        {"a region past the map ends at the first block of size 0",
         Layout::Uniform,
         "xxxxxxxxx",
         {{A + 6 * m, 10 * m}},
         false,
         "xxxxxxssx"},
        {"parameter blocks then main blocks",
         Layout::BootBlock,
         "xxxxxxxx.",
         {{A + p / 2, 2 * p}},
         false,
         "sssxxxxx."},
        {"a region above every device falls back to device 0, blocks 0 and 1",
         Layout::Uniform,
         "xxxxxx...",
         {{0x40000000, m}},
         false,
         "ssxxxx..."},
        {"several regions apply in table order",
         Layout::Uniform,
         "xxxxxxxx.",
         {{A, m}, {0, 0}, {A + 7 * m, m}},
         false,
         "sxxxxxxs."},
        {"the leading skip run is released",
         Layout::Uniform,
         "ssxs.....",
         {},
         true,
         "xxxs.....",
         "ss",
         "ss"},
        {"nothing is released when block 0 is not skipped",
         Layout::Uniform,
         "xsss.....",
         {},
         true,
         "xsss....."},
        {"skip then release gives the boot core back",
         Layout::Uniform,
         "xxxxxx...",
         {{A, 2 * m}, {A + 4 * m, m}},
         true,
         "xxxxsx..."},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layout == Layout::Uniform) {
            Configure({Uniform(A, 8, m), Uniform(0x100000, 2, m)});
        } else {
            // Boot-block spec: start A, length 4p + 16p, 4 main blocks of 4p, 4 parameter blocks
            // of p, boot field 1. The expected marks show the parameter blocks first in the map.
            Configure({{A, 4 * p + 4 * 4 * p, 4, 4 * p, 4, p, 1}});
        }
        SetMarks(0, c.marks);
        SetMarks(1, c.device1);
        auto& k = borvane::Kernel();
        // Only the case's own entries are written. A size-0 entry in the middle, as in the
        // table-order case, does not stop the entries after it.
        for (std::size_t r = 0; r < c.regions.size(); ++r) k.Skip[r] = c.regions[r];
        borvane::image::ApplySkipRegions();
        // Release runs after the regions are applied, so skipped blocks at the start of device 0
        // are turned back.
        if (c.release) borvane::image::ReleaseLeadingSkipRun();
        EXPECT_EQ(Marks(0, 9), c.expected);
        EXPECT_EQ(Marks(1, 2), c.expected1);
    }
}

}  // namespace
}  // namespace imagetest

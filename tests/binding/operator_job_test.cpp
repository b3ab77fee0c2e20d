// The job a download runs, from the person's choices.
#include "operator_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// At most 15 characters are copied into a zeroed 16-byte field, so the field always ends with a
// NUL, which EXPECT_STREQ relies on.
std::array<char, 16> Port(const char* name) {
    std::array<char, 16> field{};
    for (std::size_t i = 0; name[i] != '\0' && i < 15; ++i) field[i] = name[i];
    return field;
}

// Turbo raises the baud from 115200 to 460800 and sets the turbo flag. all_mode is 1 when the boot
// core is chosen, or whenever interface_choice is 1, whatever the boot-core choice.
TEST(OperatorJob, BaudTurboAndAllModeFollowTheChoices) {
    struct Case {
        bool turbo, bootcore;
        int interface_choice;
        int baud, turbo_flag, all_mode;
    } cases[] = {
        {false, false, 0, 115200, 0, 0},
        {true, false, 0, 460800, 1, 0},
        {false, true, 0, 115200, 0, 1},
        {false, false, 1, 115200, 0, 1},  // JTAG always writes the boot core
    };
    for (const Case& c : cases) {
        const frontend::run::OperatorJob job = frontend::run::MakeOperatorJob(
            {"/f/A.mot"}, Port("COM5"), c.turbo, c.bootcore, c.interface_choice, 1);
        EXPECT_EQ(job.baud, c.baud);
        EXPECT_EQ(job.turbo, c.turbo_flag);
        EXPECT_EQ(job.all_mode, c.all_mode);
        EXPECT_EQ(job.device_index, 1);
        EXPECT_EQ(job.interface_choice, c.interface_choice);
        EXPECT_STREQ(job.port.data(), "COM5");
    }
}

// The Vovu path at index 3 trades places with the last path, F11. F11 lands at index 3, the Vovu
// path ends up last, and all twelve files stay.
TEST(OperatorJob, FilesComeInDownloadOrderAndAllAreKept) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) files.push_back("/f/F" + std::to_string(i) + ".mot");
    files[3] = "/f/Vovu.v.mot";
    const auto job = frontend::run::MakeOperatorJob(files, Port("COM1"), false, false, 0, 0);
    ASSERT_EQ(job.paths.size(), 12u);
    EXPECT_EQ(job.paths.back(), "/f/Vovu.v.mot");
    EXPECT_EQ(job.paths[3], "/f/F11.mot");
}

// With nothing bound, every operation a run needs is reported missing, in the same order as
// OperatorRunOperations. The six download steps must each appear in that list.
TEST(OperatorJob, MissingOperationsAreNamedInTableOrder) {
    frontend::binding::KernelBinding k;  // nothing bound
    const auto names = frontend::run::OperatorRunOperations();
    EXPECT_EQ(frontend::run::MissingOperatorRunOperations(k), names);
    for (const char* step : {"MultiFile_InitRs232", "MultiFile_Convert", "MultiFile_Erase",
                             "MultiFile_Dl", "MultiFile_FactoryCheck", "MultiFile_End"}) {
        EXPECT_NE(std::find_if(names.begin(), names.end(),
                               [step](const char* n) { return std::string(n) == step; }),
                  names.end())
            << step;
    }
}

}  // namespace

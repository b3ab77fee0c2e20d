// Whole runs from GO against the handset simulator on a pseudo-terminal, with the kernel
// loaded from libborvane.so as the program loads it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "dialog_harness.h"
#include "handset_sim.h"
#include "station_record.h"
#include "support/byte_pattern.h"

namespace kestrin {
namespace {

using namespace kestrin::testing;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFileAAddress = 0x00020000;  // first block after the boot core
constexpr uint32_t kVovuAddress = 0x01000000;   // the second flash device
constexpr uint32_t kDevice1Offset = 0x200000;   // device 1's bytes follow device 0's

uint32_t FrameAddress(const handset_sim::Frame& frame) {
    if (frame.bytes.size() < 5) return 0xFFFFFFFFu;
    return frame.bytes[1] | frame.bytes[2] << 8 | frame.bytes[3] << 16 |
           static_cast<uint32_t>(frame.bytes[4]) << 24;
}

class DownloadRun : public ::testing::Test {
protected:
    void StartHandset(handset_sim::Faults faults = {},
                      const std::function<void(handset_sim::Options&)>& more = nullptr) {
        handset_sim::Options options;
        options.layout_ini = (StartDir() / "flashdev" / "Q810-2dev.ini").string();
        options.flash_file =
            (StartDir() /
             (std::string("flash-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin"))
                .string();
        options.faults = faults;
        if (more) more(options);
        sim_ = std::make_unique<handset_sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        ASSERT_LE(sim_->SlavePath().size(), 15u);
    }

    void OpenDialog(const std::vector<std::string>& files) {
        dialog_ = std::make_unique<MainDialog>(TestOptions());
        ASSERT_TRUE(dialog_->KernelLoaded());
        auto* list = qobject_cast<QListWidget*>(dialog_->Control(ctl::kFileList));
        for (const std::string& file : files) list->addItem(QString::fromStdString(file));
        qobject_cast<QComboBox*>(dialog_->Control(ctl::kPortList))
            ->setEditText(QString::fromStdString(sim_->SlavePath()));
    }

    // GO disables the run controls at once; they come back with the end of the run.
    bool WaitForEnd(int timeout_ms = 20000) {
        return WaitFor([this] { return RunEnded(); }, timeout_ms);
    }
    bool RunEnded() { return dialog_->Control(ctl::kGo)->isEnabled(); }

    void TearDown() override {
        dialog_.reset();
        sim_.reset();
    }

    BoxRecorder boxes_;
    std::unique_ptr<handset_sim::Simulator> sim_;
    std::unique_ptr<MainDialog> dialog_;
};

TEST_F(DownloadRun, TwoFilesPassWithTheVovuFileLastAndAloneErased) {
    const auto a = testsupport::CountingBytes(256, 1, 13);
    const auto vovu = testsupport::CountingBytes(256, 7, 13);
    const std::string vovu_path = WriteStartFile("fw/Vovu.radio.mot", SRecords(kVovuAddress, vovu));
    const std::string a_path = WriteStartFile("fw/A.mot", SRecords(kFileAAddress, a));
    StartHandset();
    OpenDialog({vovu_path, a_path});

    Click(*dialog_, ctl::kGo);
    EXPECT_FALSE(dialog_->Control(ctl::kGo)->isEnabled());
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(Text(*dialog_, ctl::kResult), "PASS!") << Diagnostics(*dialog_, boxes_);
    EXPECT_EQ(dialog_->LampColour(), kGreen);
    EXPECT_TRUE(WaitFor([this] { return !dialog_->WorkerActive(); }));  // joined
    EXPECT_EQ(dialog_->LastJob()->paths, (std::vector<std::string>{a_path, vovu_path}));
    // The list box keeps the operator's order.
    auto* list = qobject_cast<QListWidget*>(dialog_->Control(ctl::kFileList));
    EXPECT_EQ(list->item(0)->text().toStdString(), vovu_path);
    EXPECT_TRUE(boxes_.boxes.empty());
    // Idle again, the status line tells the order the list is downloaded in.
    EXPECT_EQ(Text(*dialog_, ctl::kThreadStatus), "Ready - download order: A.mot, Vovu.radio.mot");
    EXPECT_EQ(Text(*dialog_, ctl::kDlStatus), "Ready");
    EXPECT_FALSE(dialog_->PollTimerActive());
    const QRegularExpression seconds(R"(^\(\d+\.\d\d s\)$)");
    EXPECT_TRUE(seconds.match(Text(*dialog_, ctl::kConvertTime)).hasMatch());
    EXPECT_TRUE(seconds.match(Text(*dialog_, ctl::kDownloadTime)).hasMatch());
    // The kernel's log lines reach the log pane, without their carriage returns.
    const QString log = dialog_->findChild<QPlainTextEdit*>("logPane")->toPlainText();
    EXPECT_TRUE(log.contains("-- ")) << log.toStdString();
    EXPECT_FALSE(log.contains('\r'));
    // The run is recorded from a separator line with its port and files.
    EXPECT_TRUE(log.startsWith("==== ")) << log.toStdString();
    const QString first_line = log.section('\n', 0, 0);
    EXPECT_TRUE(first_line.contains(QString::fromStdString(sim_->SlavePath())));
    EXPECT_TRUE(first_line.contains(QString::fromStdString(a_path)));
    EXPECT_TRUE(first_line.contains(QString::fromStdString(vovu_path)));
    // Where the run was when it ended.
    EXPECT_EQ(dialog_->findChild<QLabel*>("runPosition")->text(), "File 2 of 2");
    EXPECT_TRUE(QRegularExpression(R"(^Elapsed \d\d:\d\d$)")
                    .match(dialog_->findChild<QLabel*>("runElapsed")->text())
                    .hasMatch());
    // The bar was sized by the last file's block count.
    EXPECT_EQ(qobject_cast<QProgressBar*>(dialog_->Control(ctl::kProgress))->maximum(), 1);

    // Programmed in the exchanged order; only the VOVU file's block was erased first.
    std::vector<uint32_t> programmed, erased;
    for (const auto& frame : sim_->GetRecording().frames) {
        if (frame.command == 'p') programmed.push_back(FrameAddress(frame));
        if (frame.command == 'e') erased.push_back(FrameAddress(frame));
    }
    EXPECT_EQ(programmed, (std::vector<uint32_t>{kFileAAddress, kVovuAddress}));
    EXPECT_EQ(erased, (std::vector<uint32_t>{kVovuAddress}));

    const auto flash = sim_->Flash();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), flash.begin() + kFileAAddress));
    EXPECT_TRUE(std::equal(vovu.begin(), vovu.end(), flash.begin() + kDevice1Offset));

    // The run is in the start directory's station record, its files in download order.
    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(records::kDefaultRecordsFile, {}, &found), "");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().result, "PASS");
    ASSERT_EQ(found.back().files.size(), 2u);
    EXPECT_EQ(found.back().files[1].name, vovu_path);
    EXPECT_EQ(found.back().files[1].sha256.size(), 64u);
}

TEST_F(DownloadRun, VerificationFailureTurnsTheLampRedWithoutABox) {
    // The block's tail (its last 8 written bytes) holds a bit the handset cannot clear.
    const std::string path =
        WriteStartFile("fw/Stuck.mot", SRecords(kFileAAddress, std::vector<uint8_t>(256, 0x00)));
    handset_sim::Faults faults;
    faults.stuck_bit_address = kFileAAddress + 255;
    StartHandset(faults);
    OpenDialog({path});

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Text(*dialog_, ctl::kResult), "Faided in File[0] block 0x0")
        << Diagnostics(*dialog_, boxes_);
    EXPECT_EQ(dialog_->LampColour(), kRed);
    EXPECT_EQ(boxes_.Count("Error Status"), 0);
    EXPECT_EQ(Text(*dialog_, ctl::kThreadStatus), "Ready");
}

TEST_F(DownloadRun, VerifyAfterDownloadFindsAStuckBitTheSamplesMiss) {
    // The bit lies far from the block's sampled tail: only the full read-back sees it.
    const std::string path =
        WriteStartFile("fw/Inner.mot", SRecords(kFileAAddress, std::vector<uint8_t>(256, 0x00)));
    handset_sim::Faults faults;
    faults.stuck_bit_address = kFileAAddress + 16;
    StartHandset(faults);
    OpenDialog({path});
    qobject_cast<QCheckBox*>(dialog_->Control(ctl::kVerify))->setChecked(true);

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitForEnd());
    const QString result = Text(*dialog_, ctl::kResult);
    EXPECT_TRUE(
        result.startsWith("Verify failed: File[0] " + QString::fromStdString(path) + ": block "))
        << result.toStdString() << Diagnostics(*dialog_, boxes_);
    // The byte itself: the file holds 0x00 there, the handset's stuck bit 0x01.
    char difference[80];
    std::snprintf(difference, sizeof difference,
                  "first difference at 0x%08X (expected 0x00, found 0x01)", kFileAAddress + 16);
    EXPECT_TRUE(result.endsWith(difference)) << result.toStdString();
    EXPECT_EQ(dialog_->LampColour(), kRed);
    EXPECT_EQ(boxes_.Count("Error Status"), 0);
}

TEST_F(DownloadRun, AFileWithAWrongChecksumIsRefusedBeforeTheHandsetIsTouched) {
    std::string records = SRecords(kFileAAddress, std::vector<uint8_t>(64, 0x11));
    // The first data record's checksum (its line's last two digits) made wrong.
    const std::size_t end = records.find('\n', records.find("S3"));
    const std::size_t digit = records[end - 1] == '\r' ? end - 2 : end - 1;
    records[digit] = records[digit] == '0' ? '1' : '0';
    const std::string path = WriteStartFile("fw/BadSum.mot", records);
    StartHandset();
    OpenDialog({path});

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(boxes_.Count("Error Status"), 1) << Diagnostics(*dialog_, boxes_);
    const QString text = boxes_.Find("Error Status")->text;
    EXPECT_TRUE(text.contains("(Code:-318)")) << text.toStdString();
    EXPECT_TRUE(text.contains("File[0] " + QString::fromStdString(path) + ": line "))
        << text.toStdString();
    EXPECT_TRUE(text.contains(
        QRegularExpression("checksum 0x[0-9A-F]{2}, the record adds up to 0x[0-9A-F]{2}")))
        << text.toStdString();
    EXPECT_TRUE(sim_->GetRecording().frames.empty());
}

TEST_F(DownloadRun, AFileThatCannotBeConvertedIsNamedBeforeTheHandsetIsTouched) {
    const auto a = testsupport::CountingBytes(256, 3, 13);
    const std::string a_path = WriteStartFile("fw/A.mot", SRecords(kFileAAddress, a));
    const std::string b_path = WriteStartFile("fw/B.mot", SRecords(kFileAAddress + 0x20000, a));
    const std::string empty = WriteStartFile("fw/Empty.mot", "");
    StartHandset();
    OpenDialog({a_path, b_path, empty});
    // As an earlier run leaves them.
    qobject_cast<QLabel*>(dialog_->Control(ctl::kConvertTime))->setText("(1.25 s)");
    qobject_cast<QLabel*>(dialog_->Control(ctl::kDownloadTime))->setText("(22.97 s)");

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(boxes_.Count("Error Status"), 1) << Diagnostics(*dialog_, boxes_);
    const Box* box = boxes_.Find("Error Status");
    EXPECT_EQ(box->text,
              "Error: Convert the mot to flash bin data failed (Code:-318)\r\n File[2] " +
                  QString::fromStdString(empty) + ": the file is empty");
    EXPECT_FALSE(box->owned);  // the dialog stays usable while it is open
    for (int id : ctl::kRunControls) EXPECT_TRUE(dialog_->Control(id)->isEnabled()) << id;
    EXPECT_FALSE(dialog_->Control(ctl::kAbort)->isEnabled());  // idle: nothing to stop
    EXPECT_EQ(Text(*dialog_, ctl::kResult),
              "FAILED: Convert the mot to flash bin data failed (Code:-318)");
    EXPECT_EQ(dialog_->LampColour(), kRed);
    // This run converted and programmed nothing: no time of the earlier one stays.
    EXPECT_EQ(Text(*dialog_, ctl::kConvertTime), "(0.00s)");
    EXPECT_EQ(Text(*dialog_, ctl::kDownloadTime), "(0.00s)");
    // The log, which has no kernel line for the refusal, records it with the file.
    const QString log = dialog_->findChild<QPlainTextEdit*>("logPane")->toPlainText();
    EXPECT_TRUE(log.contains("-- FAILED: Convert the mot to flash bin data failed (Code:-318)\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("-- File[2] " + QString::fromStdString(empty) + ": the file is empty"))
        << log.toStdString();
    // Nothing reached the handset.
    EXPECT_TRUE(sim_->GetRecording().frames.empty());
}

TEST_F(DownloadRun, FailedLinkOpeningEndsThroughTheInitialisationEnding) {
    // No emulator library in the start directory: the JTAG start fails.
    const std::string path =
        WriteStartFile("fw/A.mot", SRecords(kFileAAddress, testsupport::CountingBytes(64, 1, 13)));
    StartHandset();
    OpenDialog({path});
    qobject_cast<QComboBox*>(dialog_->Control(ctl::kInterfaceList))->setCurrentIndex(1);

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(dialog_->LastJob()->all_mode, 1);  // JTAG writes the boot core whatever the box says
    ASSERT_EQ(boxes_.Count("Error Status"), 1) << Diagnostics(*dialog_, boxes_);
    EXPECT_EQ(boxes_.Find("Error Status")->text, "Error: Jtag COM port wrong (Code:-330)\r\n ");
    // A failure is red, also one before the handset answered.
    EXPECT_EQ(dialog_->LampColour(), kRed);
    EXPECT_FALSE(dialog_->PollTimerActive());
    EXPECT_EQ(Text(*dialog_, ctl::kThreadStatus), "Ready");
    EXPECT_EQ(Text(*dialog_, ctl::kResult), "FAILED: Jtag COM port wrong (Code:-330)");
    // The first box says where the emulator library was looked for.
    ASSERT_GE(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, "DLL Error");
    EXPECT_TRUE(boxes_.boxes[0].text.contains(QString::fromStdString(StartDir().string())))
        << boxes_.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes_.boxes[0].text.contains("libvexolin.so"));
}

TEST_F(DownloadRun, WorkerWaitsUntilAKernelMessageIsDismissed) {
    // Without its loader file the kernel shows its own failure box during the link opening.
    const auto loader = StartDir() / "r_INTEL.mot";
    const auto aside = StartDir() / "r_INTEL.mot.aside";
    std::filesystem::rename(loader, aside);
    struct Restore {
        std::filesystem::path from, to;
        ~Restore() { std::filesystem::rename(from, to); }
    } restore{aside, loader};
    const std::string path =
        WriteStartFile("fw/A.mot", SRecords(kFileAAddress, testsupport::CountingBytes(64, 1, 13)));
    StartHandset();
    OpenDialog({path});
    boxes_.hold = true;

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitFor([this] { return !boxes_.boxes.empty(); }));
    EXPECT_FALSE(boxes_.boxes[0].owned);
    EXPECT_NE(boxes_.boxes[0].caption, "Error Status");
    // Held: the worker goes no further.
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_FALSE(RunEnded());

    boxes_.hold = false;
    for (auto& dismiss : boxes_.held) dismiss();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(boxes_.Count("Error Status"), 1) << Diagnostics(*dialog_, boxes_);
    EXPECT_EQ(boxes_.Find("Error Status")->text,
              "Error: Missing r_INTEL.mot file (Code:-312)\r\n ");
}

TEST_F(DownloadRun, AbortWhileTheBootRomIsSilentReturnsToReadyAndReleasesTheLine) {
    const std::string path =
        WriteStartFile("fw/A.mot", SRecords(kFileAAddress, testsupport::CountingBytes(64, 1, 13)));
    handset_sim::Faults faults;
    faults.boot_rom_silent = true;
    StartHandset(faults);
    OpenDialog({path});

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitFor(
        [this] { return Text(*dialog_, ctl::kThreadStatus) == "Wait for target ready ..."; }));
    WaitFor([] { return false; }, 300);  // let the kernel settle into its wait

    const auto before = Clock::now();
    Click(*dialog_, ctl::kAbort);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(dialog_->WorkerActive());
    EXPECT_FALSE(dialog_->WorkerAbandoned());
    EXPECT_EQ(Text(*dialog_, ctl::kThreadStatus), "Ready");
    EXPECT_EQ(Text(*dialog_, ctl::kDlStatus), "Ready");
    EXPECT_TRUE(dialog_->Control(ctl::kGo)->isEnabled());
    EXPECT_EQ(dialog_->LampColour(), kGrey);
    EXPECT_TRUE(boxes_.boxes.empty());  // a stopped run shows no failure
    EXPECT_EQ(Text(*dialog_, ctl::kResult), "STOPPED");
    // The kernel's release ran on the worker: the line is closed.
    EXPECT_TRUE(WaitFor([this] { return sim_->GetRecording().slave_closes > 0; }, 3000));

    // Nothing the stopped worker queued reaches the dialog afterwards.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(Text(*dialog_, ctl::kThreadStatus), "Ready");
    // The log tells of the stop, not of a handset fault.
    const QString log = dialog_->findChild<QPlainTextEdit*>("logPane")->toPlainText();
    EXPECT_TRUE(log.contains("-- stopped on request")) << log.toStdString();
    EXPECT_FALSE(log.contains("error code")) << log.toStdString();
}

TEST_F(DownloadRun, CloseReleasesAWorkerWaitingOnAMessageBox) {
    const std::string missing = (StartDir() / "fw" / "Gone.mot").string();
    StartHandset();
    OpenDialog({missing});
    boxes_.hold = true;

    Click(*dialog_, ctl::kGo);
    ASSERT_TRUE(WaitFor([this] { return !boxes_.boxes.empty(); }, 20000));
    ASSERT_TRUE(dialog_->WorkerActive());

    const auto before = Clock::now();
    Click(*dialog_, ctl::kClose);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    EXPECT_FALSE(dialog_->WorkerActive());
    EXPECT_FALSE(dialog_->WorkerAbandoned());
    EXPECT_FALSE(dialog_->KernelLoaded());
    // Answering the box late does no harm.
    for (auto& dismiss : boxes_.held) dismiss();
}

QMessageBox* OpenBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The kernel's own box (the port does not open) waits for the operator; Abort and Close
// still take their clicks while it is open.
TEST_F(DownloadRun, AbortAndCloseWorkWhileTheKernelsBoxIsOpen) {
    SetMessagePresenter(nullptr);  // the real boxes
    const std::string path =
        WriteStartFile("fw/A.mot", SRecords(kFileAAddress, testsupport::CountingBytes(64, 1, 13)));
    StartHandset();
    OpenDialog({path});
    auto* port = qobject_cast<QComboBox*>(dialog_->Control(ctl::kPortList));
    port->setEditText("/tmp/bv-absent");
    dialog_->show();

    QTest::mouseClick(dialog_->Control(ctl::kGo), Qt::LeftButton);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = OpenBox()) != nullptr; }));
    EXPECT_TRUE(box->text().contains("/tmp/bv-absent"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Over the dialog, where the operator sees it.
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QTest::mouseClick(dialog_->Control(ctl::kAbort), Qt::LeftButton);
    EXPECT_FALSE(dialog_->WorkerActive());
    EXPECT_EQ(Text(*dialog_, ctl::kThreadStatus), "Ready");
    // The failure came before the Abort: the run ends as that failure, and Abort closed
    // the run's box.
    EXPECT_EQ(Text(*dialog_, ctl::kResult), "FAILED: Open serial port failed (Code:-320)");
    EXPECT_EQ(dialog_->LampColour(), kRed);
    EXPECT_TRUE(WaitFor([] { return OpenBox() == nullptr; }));

    QTest::mouseClick(dialog_->Control(ctl::kGo), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return (box = OpenBox()) != nullptr; }));
    QTest::mouseClick(dialog_->Control(ctl::kClose), Qt::LeftButton);
    EXPECT_FALSE(dialog_->WorkerActive());
    EXPECT_FALSE(dialog_->KernelLoaded());
    EXPECT_EQ(dialog_->result(), 2);
    box->close();
}

// "Repeat for the next handset" without the wake-up byte: the simulated operator removes
// each handset after its reset and switches a new one on 4 s later; a handset counts as
// gone once its line has been quiet for 3 s. Two handsets, each flashed once and counted
// under the lamp, then Abort while the dialog waits for the third.
TEST_F(DownloadRun, RepeatFlashesEachSwappedHandsetOnce) {
    const std::string path = WriteStartFile(
        "fw/Repeat.mot", SRecords(kFileAAddress, testsupport::CountingBytes(256, 3, 7)));
    StartHandset({}, [](handset_sim::Options& o) {
        o.remove_after_reset_ms = 300;
        o.swap_pause_ms = 4000;
    });
    OpenDialog({path});
    auto* repeat = qobject_cast<QCheckBox*>(dialog_->Control(ctl::kRepeat));
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->text(), "Repeat for the next handset");
    repeat->setChecked(true);
    auto* counts = qobject_cast<QLabel*>(dialog_->Control(ctl::kCounts));
    ASSERT_NE(counts, nullptr);
    EXPECT_TRUE(counts->isHidden());
    Click(*dialog_, ctl::kGo);
    EXPECT_FALSE(repeat->isEnabled());
    EXPECT_FALSE(counts->isHidden());

    ASSERT_TRUE(WaitFor([&] { return dialog_->Controller().Passed() == 2; }, 40000))
        << Diagnostics(*dialog_, boxes_);
    EXPECT_EQ(counts->text(), "Passed 2\nFailed 0");
    ASSERT_TRUE(WaitFor(
        [&] { return Text(*dialog_, ctl::kResult).startsWith("Switch on the handset"); }, 10000))
        << Text(*dialog_, ctl::kResult).toStdString();
    Click(*dialog_, ctl::kAbort);
    EXPECT_EQ(Text(*dialog_, ctl::kResult), "STOPPED");
    EXPECT_TRUE(RunEnded());
    EXPECT_TRUE(repeat->isEnabled());
    const auto handsets = sim_->Counts();
    ASSERT_GE(handsets.size(), 2u);
    for (const auto& h : handsets) EXPECT_LE(h.programmed, 1) << "handset " << h.number;
    EXPECT_EQ(handsets[0].programmed + handsets[1].programmed, 2);
    EXPECT_TRUE(boxes_.boxes.empty());
}

}  // namespace
}  // namespace kestrin

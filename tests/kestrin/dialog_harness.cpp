/*
 * Sets up the process that the dialog tests share and the helpers they call. main creates a
 * scratch copy of the examples, adds a loader file if the copy lacks one, and makes that copy
 * current. It then creates the QApplication, points user settings at the scratch folder and runs
 * the tests. BoxRecorder installs message and question hooks that only record boxes, so no real
 * box appears while it lives. TestOptions, WriteStartFile and StartDir all read g_start_dir, which
 * main sets before any test runs.
 */
#include "dialog_harness.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/byte_pattern.h"
#include "support/scratch_dir.h"
#include "support/srecord_writer.h"

namespace kestrin::testing {

namespace {
// Empty until main assigns it, so StartDir must not be used before then.
std::filesystem::path g_start_dir;
}

const std::filesystem::path& StartDir() {
    return g_start_dir;
}

DialogOptions TestOptions() {
    DialogOptions options;
    options.start_directory = QString::fromStdString(g_start_dir.string());
    options.kernel_file = KESTRIN_TEST_KERNEL;
    // Each call takes the next number, so successive dialogs get settings-1.ini, settings-2.ini
    // and so on, and never share a settings file within one run.
    static int settings_files = 0;
    options.settings_file = QString::fromStdString(
        (g_start_dir / ("settings-" + std::to_string(++settings_files) + ".ini")).string());
    return options;
}

BoxRecorder::BoxRecorder() {
    SetMessagePresenter([this](QWidget* owner, const QString& text, const QString& caption,
                               std::function<void()> dismissed) {
        boxes.push_back({owner != nullptr, text, caption});
        // A box without a dismissal callback is only recorded. With hold set, the callback waits
        // in held until the test runs it; otherwise a zero timer runs it on the next event-loop
        // pass, not inside the presenter.
        if (!dismissed) return;
        if (hold)
            held.push_back(std::move(dismissed));
        else
            QTimer::singleShot(0, std::move(dismissed));
    });
    SetConfirmer([this](QWidget*, const QString& text, const QString& caption) {
        boxes.push_back({true, text, caption});
        ++questions;
        return answer;
    });
}

BoxRecorder::~BoxRecorder() {
    // Both hooks capture this, so leaving them installed would point later boxes at a destroyed
    // recorder.
    SetMessagePresenter(nullptr);
    SetConfirmer(nullptr);
}

int BoxRecorder::Count(const QString& caption) const {
    int n = 0;
    for (const Box& box : boxes) n += box.caption == caption;
    return n;
}

// The pointer refers into boxes and becomes invalid once boxes grows.
const Box* BoxRecorder::Find(const QString& caption) const {
    for (const Box& box : boxes)
        if (box.caption == caption) return &box;
    return nullptr;
}

std::string Diagnostics(MainDialog& dialog, const BoxRecorder& boxes) {
    std::string text = "boxes:\n";
    for (const Box& box : boxes.boxes)
        text += "  " + box.caption.toStdString() + ": " + box.text.toStdString() + "\n";
    if (auto* log = dialog.findChild<QPlainTextEdit*>("logPane"))
        text += "log:\n" + log->toPlainText().toStdString();
    return text;
}

std::string SRecords(uint32_t address, const std::vector<uint8_t>& data) {
    const testsupport::SRecordStyle style{.line_end = "\r\n"};
    // The end record uses address as its start address.
    return testsupport::SRecordLine(0, 0, {'k', 'e', 's'}, style) +
           testsupport::S3Records(address, data, 32, style) +
           testsupport::SRecordLine(7, address, nullptr, 0, style);
}

std::string WriteStartFile(const std::string& name, const std::string& content) {
    const auto path = g_start_dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path.string();
}

}  // namespace kestrin::testing

int main(int argc, char** argv) {
    using namespace kestrin::testing;
    // Offscreen is used only when the caller has not already chosen a platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The kernel captures its start directory when it is loaded, so the scratch copy is
    // made current before any dialog exists.
    const testsupport::ScratchDir start_dir("kestrin-test", KESTRIN_EXAMPLES_DIR);
    g_start_dir = start_dir.path();
    if (!std::filesystem::exists(g_start_dir / "r_INTEL.mot")) {
        WriteStartFile("r_INTEL.mot", SRecords(0x00400000, testsupport::CountingBytes(512, 3, 7)));
    }
    // Exits with 2 before any test runs if the scratch copy cannot be made current.
    if (chdir(g_start_dir.c_str()) != 0) return 2;

    QApplication app(argc, argv);
    // Whatever a dialog stores without a settings file of its own stays in the scratch
    // folder, away from the user's.
    QStandardPaths::setTestModeEnabled(true);
    const QString settings_root = QString::fromStdString((g_start_dir / "user-settings").string());
    // Both native and INI user-scope settings go under the scratch user-settings folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_root);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_root);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

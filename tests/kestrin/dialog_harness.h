// What the dialog's tests share: a QApplication over the offscreen platform, a scratch
// start directory made current before any dialog loads the kernel, message boxes that
// the test reads and answers, and small S-record fixtures.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main_dialog.h"

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kestrin::testing {

// The start directory of this test program: a copy of the examples plus a loader file.
const std::filesystem::path& StartDir();

// Options that load the kernel built beside the tests' program and read StartDir(), with
// settings in a fresh scratch file of their own (never the user's).
DialogOptions TestOptions();

// Processes events until pred holds or timeout_ms passes; returns pred().
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Box {
    bool owned;
    QString text;
    QString caption;
};

// Captures every message box; answers each at once unless hold is set. Questions are
// recorded too (not owned: owned is true) and answered with answer.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<Box> boxes;
    bool answer = true;
    int questions = 0;
    bool hold = false;
    std::vector<std::function<void()>> held;  // dismissals of held boxes
    int Count(const QString& caption) const;
    const Box* Find(const QString& caption) const;
};

// S-record text: a header record, S3 records of 32 bytes from address, an end record.
std::string SRecords(uint32_t address, const std::vector<uint8_t>& data);

// Writes a file under the start directory and returns its full path.
std::string WriteStartFile(const std::string& name, const std::string& content);

inline QString Text(MainDialog& dialog, int id) {
    QWidget* control = dialog.Control(id);
    return control ? control->property("text").toString() : QString();
}

// The kernel's log as the dialog's log pane shows it, and every box so far: for failures.
std::string Diagnostics(MainDialog& dialog, const BoxRecorder& boxes);

inline void Click(MainDialog& dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(dialog.Control(id));
    if (button) button->click();
}

}  // namespace kestrin::testing

// kestrin-shots: drives the dialog through the states an operator meets and saves a grab
// of the whole X screen for each, for scripts/screenshots.sh. Run it from a start
// directory, with DISPLAY set:
//   kestrin-shots OUT_DIR KERNEL_LIBRARY PORT [small]
// PORT is the simulated handset's link (a paced simulator shows the run under way).
// With "small" it saves only the dialog as it opens on the present (small) screen.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "controls.h"
#include "main_dialog.h"

namespace {

using namespace kestrin;

QString g_out;
int g_failures = 0;

bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void Settle() {
    WaitFor([] { return false; }, 400);
}

void Shot(const char* name) {
    Settle();
    const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString path = g_out + "/" + name + ".png";
    if (!grab.save(path)) {
        std::fprintf(stderr, "kestrin-shots: cannot save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void Expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "kestrin-shots: %s did not happen\n", what);
    ++g_failures;
}

QString Text(MainDialog& d, int id) {
    return d.Control(id)->property("text").toString();
}

QMessageBox* OpenBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

void Click(MainDialog& d, int id) {
    QTest::mouseClick(d.Control(id), Qt::LeftButton);
}

bool Ended(MainDialog& d) {
    return d.Control(ctl::kGo)->isEnabled();
}

// Places the box where it leaves the dialog's buttons in sight.
void MoveAside(QWidget* box) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    box->adjustSize();
    box->move(area.right() - box->width() - 10, area.bottom() - box->height() - 10);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kestrin-shots OUT_DIR KERNEL_LIBRARY PORT [small]\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    const bool small = argc > 4 && QString::fromLocal8Bit(argv[4]) == "small";
    DialogOptions options;
    options.start_directory = QDir::currentPath();
    options.kernel_file = argv[2];
    options.settings_file = g_out + "/kestrin-shots.ini";
    QFile::remove(options.settings_file);
    const QString port = QString::fromLocal8Bit(argv[3]);

    MainDialog dialog(options);
    auto* list = qobject_cast<QListWidget*>(dialog.Control(ctl::kFileList));
    auto* ports = qobject_cast<QComboBox*>(dialog.Control(ctl::kPortList));
    const QString dir = QDir::currentPath();
    list->addItems({dir + "/App.q810.mot", dir + "/Vovu.q810.mot", dir + "/LP.q810.mot"});
    dialog.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    dialog.move(area.left() + std::max(0, (area.width() - dialog.width()) / 2), area.top());

    if (small) {
        Shot("small-screen");
        dialog.reject();
        return g_failures == 0 ? 0 : 1;
    }

    ports->setEditText(port);
    Shot("idle");

    // A whole run: under way, then PASS.
    Click(dialog, ctl::kGo);
    // A few blocks written give a rate for the time left.
    Expect(WaitFor([&] { return Text(dialog, ctl::kDlStatus).startsWith("Transmitting block 3"); },
                   60000),
           "programming");
    Shot("running");
    Expect(WaitFor([&] { return Ended(dialog); }, 300000), "the end of the run");
    Expect(Text(dialog, ctl::kResult) == "PASS!", "PASS!");
    Shot("pass");

    // Abort in the middle of programming.
    Click(dialog, ctl::kGo);
    Expect(WaitFor([&] { return Text(dialog, ctl::kDlStatus).startsWith("Transmitting"); }, 60000),
           "programming");
    Click(dialog, ctl::kAbort);
    Expect(Text(dialog, ctl::kResult) == "STOPPED", "STOPPED");
    Shot("stopped");

    // A file the conversion would refuse: FAILED, and the box that names it.
    const QString empty = dir + "/Empty.mot";
    std::ofstream(empty.toStdString(), std::ios::trunc).close();
    list->addItem(empty);
    Click(dialog, ctl::kGo);
    QMessageBox* box = nullptr;
    Expect(WaitFor([&] { return (box = OpenBox()) != nullptr; }, 10000), "the failure's box");
    if (box) MoveAside(box);
    Shot("failed");
    if (box) box->button(QMessageBox::Ok)->click();
    Expect(WaitFor([&] { return Ended(dialog); }, 10000), "the end of the failed run");
    delete list->takeItem(list->count() - 1);
    QFile::remove(empty);

    // The kernel's own box (the port does not open) while Abort stops the run.
    ports->setEditText("/tmp/bv-absent");
    Click(dialog, ctl::kGo);
    box = nullptr;
    Expect(WaitFor([&] { return (box = OpenBox()) != nullptr; }, 10000), "the kernel's box");
    if (box) MoveAside(box);
    Click(dialog, ctl::kAbort);
    Expect(Text(dialog, ctl::kResult) == "STOPPED" && Ended(dialog), "Abort with the box open");
    Shot("error-box-abort");
    if (box) box->close();

    dialog.reject();
    return g_failures == 0 ? 0 : 1;
}

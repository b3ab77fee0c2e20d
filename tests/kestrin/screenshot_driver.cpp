// kestrin-shots: drives the dialog through the states an operator meets and saves a grab
// of the whole X screen for each, for scripts/screenshots.sh, then the two-metre sheet:
// the dialog in each state side by side at a quarter of its size. Run it from a start
// directory, with DISPLAY set:
//   kestrin-shots OUT_DIR KERNEL_LIBRARY PORT SILENT_PORT FAULTY_PORT
//   kestrin-shots OUT_DIR KERNEL_LIBRARY PORT small
// PORT is the simulated handset's link (a paced simulator shows the run under way),
// SILENT_PORT a handset whose boot ROM never answers, FAULTY_PORT one with a bit that
// cannot be cleared. With "small" it saves only the dialog as it opens on the present
// (small) screen.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QCheckBox>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "controls.h"
#include "main_dialog.h"

namespace {

using namespace kestrin;

QString g_out;
int g_failures = 0;
// The dialog's part of each state's grab, for the two-metre sheet.
std::vector<std::pair<QString, QPixmap>> g_sheet;
QWidget* g_dialog = nullptr;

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

// A state for the two-metre sheet: the dialog as it is now.
void SheetShot(const char* name) {
    Shot(name);
    const QRect frame = g_dialog->frameGeometry();
    g_sheet.push_back({name, QGuiApplication::primaryScreen()->grabWindow(
                                 0, frame.x(), frame.y(), frame.width(), frame.height())});
}

// The states side by side at a quarter of their size, each named under it: what an
// operator sees of the dialog from two metres.
void SaveSheet() {
    if (g_sheet.empty()) return;
    const int gap = 12, caption = 18;
    int width = gap, height = 0;
    std::vector<QPixmap> small;
    for (const auto& [name, grab] : g_sheet) {
        small.push_back(
            grab.scaled(grab.size() / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        width += small.back().width() + gap;
        height = std::max(height, small.back().height());
    }
    QPixmap sheet(width, height + caption + 2 * gap);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = gap;
    for (std::size_t i = 0; i < small.size(); ++i) {
        painter.drawPixmap(x, gap, small[i]);
        painter.drawText(QRect(x, gap + height + 2, small[i].width(), caption), Qt::AlignCenter,
                         g_sheet[i].first);
        x += small[i].width() + gap;
    }
    painter.end();
    const QString path = g_out + "/two-metre.png";
    if (!sheet.save(path)) {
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
    const bool small = argc == 5 && QString::fromLocal8Bit(argv[4]) == "small";
    if (argc != 6 && argc != 7 && !small) {
        std::fprintf(
            stderr,
            "usage: kestrin-shots OUT_DIR KERNEL_LIBRARY PORT SILENT_PORT FAULTY_PORT [PORT]\n"
            "       kestrin-shots OUT_DIR KERNEL_LIBRARY PORT small\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    DialogOptions options;
    options.start_directory = QDir::currentPath();
    options.kernel_file = argv[2];
    options.settings_file = g_out + "/kestrin-shots.ini";
    QFile::remove(options.settings_file);
    const QString port = QString::fromLocal8Bit(argv[3]);

    MainDialog dialog(options);
    g_dialog = &dialog;
    auto* list = qobject_cast<QListWidget*>(dialog.Control(ctl::kFileList));
    auto* ports = qobject_cast<QComboBox*>(dialog.Control(ctl::kPortList));
    const QString dir = QDir::currentPath();
    list->addItems({dir + "/App.q810.mot", dir + "/Vovu.q810.mot", dir + "/LP.q810.mot"});
    dialog.show();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    dialog.move(area.left() + std::max(0, (area.width() - dialog.width()) / 2), area.top());

    if (small) {
        Shot("small-screen");
        Click(dialog, ctl::kClose);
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
    Expect(Text(dialog, ctl::kResult) == "RUNNING", "RUNNING in the result label");
    SheetShot("running");
    Expect(WaitFor([&] { return Ended(dialog); }, 300000), "the end of the run");
    Expect(Text(dialog, ctl::kResult) == "PASS!", "PASS!");
    SheetShot("pass");

    // Waiting for a handset that does not answer.
    ports->setEditText(QString::fromLocal8Bit(argv[4]));
    Click(dialog, ctl::kGo);
    Expect(
        WaitFor([&] { return Text(dialog, ctl::kResult).startsWith("Switch on the handset: 3"); },
                20000),
        "the wait for the handset");
    SheetShot("waiting");
    Click(dialog, ctl::kAbort);
    ports->setEditText(port);

    // Abort in the middle of programming.
    Click(dialog, ctl::kGo);
    Expect(WaitFor([&] { return Text(dialog, ctl::kDlStatus).startsWith("Transmitting"); }, 60000),
           "programming");
    Click(dialog, ctl::kAbort);
    Expect(Text(dialog, ctl::kResult) == "STOPPED", "STOPPED");
    SheetShot("stopped");

    // A file the conversion would refuse: FAILED, and the box that names it.
    const QString empty = dir + "/Empty.mot";
    std::ofstream(empty.toStdString(), std::ios::trunc).close();
    list->addItem(empty);
    Click(dialog, ctl::kGo);
    QPointer<QMessageBox> box;
    Expect(WaitFor([&] { return (box = OpenBox()) != nullptr; }, 10000), "the failure's box");
    if (box) MoveAside(box);
    Shot("failed");
    if (box) box->button(QMessageBox::Ok)->click();
    Expect(WaitFor([&] { return Ended(dialog); }, 10000), "the end of the failed run");
    // The failure with what to do next, once its box is closed.
    SheetShot("failed-hint");
    delete list->takeItem(list->count() - 1);
    QFile::remove(empty);

    // The kernel's own box (the port does not open) while Abort stops the run.
    ports->setEditText("/tmp/bv-absent");
    Click(dialog, ctl::kGo);
    box = nullptr;
    Expect(WaitFor([&] { return (box = OpenBox()) != nullptr; }, 10000), "the kernel's box");
    if (box) MoveAside(box);
    Click(dialog, ctl::kAbort);
    // The failure came first: the run ends as that failure, and Abort closed the box.
    Expect(Text(dialog, ctl::kResult).startsWith("FAILED") && Ended(dialog) &&
               (!box || !box->isVisible()),
           "Abort with the box open");
    Shot("error-box-abort");
    if (box) box->close();

    // A handset with a bit that cannot be cleared: the read-back finds the difference.
    ports->setEditText(QString::fromLocal8Bit(argv[5]));
    list->clear();
    list->addItem(dir + "/App.q810.mot");
    qobject_cast<QCheckBox*>(dialog.Control(ctl::kVerify))->setChecked(true);
    Click(dialog, ctl::kGo);
    Expect(WaitFor([&] { return Ended(dialog); }, 300000), "the end of the run with a stuck bit");
    Expect(Text(dialog, ctl::kResult).startsWith("Verify failed"), "the mismatch");
    SheetShot("mismatch");

    // Repeat for the next handset, on a fourth handset when given: it passes and stays
    // attached, so the dialog asks for its removal, with the counts under the lamp.
    if (argc > 6) {
        ports->setEditText(QString::fromLocal8Bit(argv[6]));
        qobject_cast<QCheckBox*>(dialog.Control(ctl::kVerify))->setChecked(false);
        qobject_cast<QCheckBox*>(dialog.Control(ctl::kRepeat))->setChecked(true);
        Click(dialog, ctl::kGo);
        Expect(WaitFor([&] { return Text(dialog, ctl::kResult).endsWith("Remove the handset"); },
                       120000),
               "the repeat's request to remove the handset");
        Shot("repeat");
        Click(dialog, ctl::kAbort);
        qobject_cast<QCheckBox*>(dialog.Control(ctl::kRepeat))->setChecked(false);
    }

    SaveSheet();
    Click(dialog, ctl::kClose);
    return g_failures == 0 ? 0 : 1;
}

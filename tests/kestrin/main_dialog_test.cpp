// The main dialog without a handset: start-up, the kernel binding, the lists, the option
// check boxes, the file list, GO's refusals and the About box.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dialog_harness.h"
#include "lamp_widget.h"
#include "run_texts.h"
#include "serial_ports.h"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// Looks the control up by id and casts it with qobject_cast, which yields null when the widget is
// not a combo box, so callers that dereference the result rely on the id naming one.
QComboBox* Combo(MainDialog& d, int id) {
    return qobject_cast<QComboBox*>(d.Control(id));
}
QListWidget* FileList(MainDialog& d) {
    return qobject_cast<QListWidget*>(d.Control(ctl::kFileList));
}

// Copies the item texts in index order so a whole list can be compared with one EXPECT_EQ; an
// empty combo gives an empty list.
QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// Each row names a control id, the class it must inherit and, where given, its text. The recorder
// is made before the dialog so any box raised while it is built is caught, and the last check
// demands none.
TEST(MainDialogStartUp, EveryControlIsThereWithItsKindAndText) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    struct Row {
        int id;
        const char* kind;
        const char* text;  // null: not checked
    } rows[] = {
        {1020, "QLabel", "Q810"},
        {1009, "QComboBox", nullptr},
        {1011, "QComboBox", nullptr},
        {1017, "QComboBox", nullptr},
        {1000, "QLineEdit", ""},
        {1001, "QPushButton", nullptr},
        {1019, "QLabel", "- [ Skip ] Mode"},
        {1021, "QFrame", nullptr},
        {1016, "QCheckBox", "Flash Bootcore (before 0x20000)"},
        {1010, "QCheckBox", "Turbo DL"},
        {1035, "QCheckBox", "Verify after download"},
        {1036, "QComboBox", nullptr},
        {1012, "QLabel", "- Rs232 interface "},
        {1022, "QLabel", ""},
        {1015, "QListWidget", nullptr},
        {1002, "QPushButton", "Browse..."},
        {1005, "QPushButton", "Remove"},
        {1007, "QPushButton", "Clear"},
        {1003, "QProgressBar", nullptr},
        {1013, "QLabel", "(0.00s)"},
        {1014, "QLabel", "(0.00s)"},
        {1004, "QLabel", "Ready"},
        {1006, "QLabel", "Ready"},
        {3, "QPushButton", "GO!"},
        {4, "QPushButton", "Abort"},
        {2, "QPushButton", "Close"},
        {5, "QPushButton", nullptr},
    };
    // SCOPED_TRACE adds the id to every failure message in this pass. ASSERT_NE returns from the
    // whole test, so a missing control stops the later rows from being checked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        QWidget* control = dialog.Control(row.id);
        ASSERT_NE(control, nullptr);
        // inherits() goes by class name through the meta-object, so a subclass also passes; the
        // 1021 row accepts any QFrame subclass.
        EXPECT_TRUE(control->inherits(row.kind));
        // The controlId property must equal the id that was looked up, so Control cannot hand back
        // a neighbouring widget.
        EXPECT_EQ(control->property("controlId").toInt(), row.id);
        // Abort has nothing to stop while idle.
        EXPECT_EQ(control->isEnabled(), row.id != ctl::kAbort);
        if (row.text) {
            EXPECT_EQ(Text(dialog, row.id), QString::fromLatin1(row.text));
        }
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// With a loadable kernel the three lists get their entries and the progress bar its range. No box
// may appear.
TEST(MainDialogStartUp, LoadsTheKernelAndFillsTheLists) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    // ASSERT rather than EXPECT, because the binding check and the list contents below mean
    // nothing without a loaded kernel.
    ASSERT_TRUE(dialog.KernelLoaded());

    // The kernel it loaded has every operation the binding names.
    for (const char* name :
         frontend::binding::MissingOperations(dialog.Kernel(), frontend::binding::AllOperations()))
        ADD_FAILURE() << name;

    // The port list's entries: MainDialogPorts.
    EXPECT_EQ(Combo(dialog, ctl::kPortList)->currentIndex(), 0);
    // Rs232 at index 0 and selected, so a fresh dialog starts on the serial interface.
    EXPECT_EQ(Items(Combo(dialog, ctl::kInterfaceList)), (QStringList{"Rs232", "JTAG"}));
    EXPECT_EQ(Combo(dialog, ctl::kInterfaceList)->currentIndex(), 0);
    // The device entries depend on the start directory: the WithoutConfigIni test points it at
    // another folder and gets none.
    EXPECT_EQ(Items(Combo(dialog, ctl::kDeviceList)), (QStringList{"Q810-2dev", "Q810-1dev"}));
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->currentIndex(), 0);

    auto* bar = qobject_cast<QProgressBar*>(dialog.Control(ctl::kProgress));
    EXPECT_EQ(bar->minimum(), 0);
    // A range of 0 to 120 rather than a percentage.
    EXPECT_EQ(bar->maximum(), 120);
    EXPECT_EQ(dialog.LampColour(), kWhite);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(MainDialogStartUp, KernelThatCannotBeLoadedLeavesTheDialogUnbound) {
    BoxRecorder boxes;
    DialogOptions options = TestOptions();
    // A folder that does not exist under the start directory, so loading has to fail whatever the
    // file name.
    options.kernel_file = (StartDir() / "absent" / "libborvane.so").string();
    MainDialog dialog(options);

    EXPECT_FALSE(dialog.KernelLoaded());
    // Exactly one "DLL Error" box from start-up, and the recorder marks it as owned.
    ASSERT_EQ(boxes.Count("DLL Error"), 1);
    EXPECT_TRUE(boxes.Find("DLL Error")->owned);
    // An unbound dialog gets no entries in any of the three lists.
    EXPECT_EQ(Combo(dialog, ctl::kPortList)->count(), 0);
    EXPECT_EQ(Combo(dialog, ctl::kInterfaceList)->count(), 0);
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->count(), 0);

    // GO has nothing to call: it says so and starts nothing.
    FileList(dialog)->addItem(QString::fromStdString((StartDir() / "A.mot").string()));
    Click(dialog, ctl::kGo);
    EXPECT_EQ(boxes.Count("DLL Error"), 2);
    EXPECT_FALSE(dialog.WorkerActive());
    // GO stays enabled, since no run began and so nothing disabled it.
    EXPECT_TRUE(dialog.Control(ctl::kGo)->isEnabled());
}

TEST(MainDialogStartUp, WithoutConfigIniTheDeviceListIsEmpty) {
    BoxRecorder boxes;
    DialogOptions options = TestOptions();
    options.start_directory = QString::fromStdString((StartDir() / "flashdev").string());
    MainDialog dialog(options);
    // An empty combo reports currentIndex -1, so no device is selected at all.
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->count(), 0);
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->currentIndex(), -1);
}

// Each Click toggles the box, so the pairs of clicks check and then uncheck it.
TEST(MainDialogOptions, CheckBoxesSetTheirLabels) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    Click(dialog, ctl::kTurbo);
    EXPECT_EQ(Text(dialog, ctl::kTurboLabel), "- *** Turbo Card");
    Click(dialog, ctl::kTurbo);
    // Not back to the initial "- Rs232 interface ".
    EXPECT_EQ(Text(dialog, ctl::kTurboLabel), "- Normal Rs232 Download");
    // Unlike Turbo, unchecking Bootcore restores exactly the start-up text from the table, "- [
    // Skip ] Mode".
    Click(dialog, ctl::kBootcore);
    EXPECT_EQ(Text(dialog, ctl::kModeLabel), "- [ All ] Mode");
    Click(dialog, ctl::kBootcore);
    EXPECT_EQ(Text(dialog, ctl::kModeLabel), "- [ Skip ] Mode");
}

TEST(MainDialogFiles, ChooserFillsTheListAndTheField) {
    BoxRecorder boxes;
    // The stub hands out one answer per chooser opening, in order via takeFirst; the four clicks
    // below use all four. The empty string stands for a cancelled chooser. Each opening's starting
    // path is recorded in lasts.
    QStringList answers = {"/fw/A.mot", "/fw/A.mot", "", "/fw/B.mot"};
    QStringList lasts;
    SetFileChooser([&](QWidget*, const QString& last) {
        lasts << last;
        return answers.takeFirst();
    });
    MainDialog dialog(TestOptions());
    QListWidget* list = FileList(dialog);

    // The File button appends the chosen path to the list; Browse only fills the path field, so
    // the count stays 2.
    Click(dialog, ctl::kFile);
    Click(dialog, ctl::kFile);
    EXPECT_EQ(list->count(), 2);  // the same file twice gives two entries
    Click(dialog, ctl::kFile);    // cancelled: nothing changes
    EXPECT_EQ(list->count(), 2);
    // The cancelled third opening left the last path at /fw/A.mot, which is why this fourth
    // opening also starts from it.
    Click(dialog, ctl::kBrowse);
    EXPECT_EQ(Text(dialog, ctl::kPathField), "/fw/B.mot");
    EXPECT_EQ(list->count(), 2);
    // Each chooser starts from the path chosen last.
    EXPECT_EQ(lasts, (QStringList{"", "/fw/A.mot", "/fw/A.mot", "/fw/A.mot"}));

    // With no current row Remove does nothing; with row 1 current only that entry goes.
    list->clearSelection();
    Click(dialog, ctl::kRemove);
    EXPECT_EQ(list->count(), 2);
    list->setCurrentRow(1);
    Click(dialog, ctl::kRemove);
    EXPECT_EQ(list->count(), 1);
    Click(dialog, ctl::kClear);
    EXPECT_EQ(list->count(), 0);
    // The stub captures answers and lasts by reference, so it is cleared before those locals go
    // out of scope.
    SetFileChooser(nullptr);
}

TEST(MainDialogGo, EmptyListWarnsAndStartsNothing) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    Click(dialog, ctl::kGo);

    // Exactly one box in total, so GO raised nothing beyond the warning.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Warning");
    EXPECT_EQ(boxes.boxes[0].text, "Please click the Browse button to choose one mot file!");
    EXPECT_TRUE(boxes.boxes[0].owned);
    EXPECT_FALSE(dialog.WorkerActive());
    // Every run control stays enabled: GO refused before anything was disabled.
    for (int id : ctl::kRunControls) EXPECT_TRUE(dialog.Control(id)->isEnabled()) << id;
    EXPECT_EQ(dialog.LampColour(), kWhite);
    EXPECT_TRUE(dialog.PollTimerActive());  // keeps running until the next end of a run
}

TEST(MainDialogGo, TypedPortPathLongerThanTheKernelFieldIsRefused) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    FileList(dialog)->addItem(QString::fromStdString((StartDir() / "A.mot").string()));
    // "/dev/serial/by-id/some-adapter" is 30 characters, twice the 15 the warning names, so GO
    // refuses it before any run.
    Combo(dialog, ctl::kPortList)->setEditText("/dev/serial/by-id/some-adapter");
    Click(dialog, ctl::kGo);

    ASSERT_EQ(boxes.Count("Warning"), 1);
    EXPECT_TRUE(boxes.Find("Warning")->text.contains("15 characters"));
    EXPECT_FALSE(dialog.WorkerActive());
    EXPECT_TRUE(dialog.Control(ctl::kGo)->isEnabled());
}

TEST(MainDialogAbout, ShowsTheAboutBox) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    QString title, text, button;
    // The zero-delay timer is queued before the click, so it runs from the next event loop that
    // processes events. It looks for a visible top-level QDialog other than the main dialog, reads
    // its title, label and button, then dismisses it, so Click can return.
    QTimer::singleShot(0, [&] {
        for (QWidget* about : QApplication::topLevelWidgets()) {
            if (about == &dialog || !about->isVisible() || !about->inherits("QDialog")) continue;
            title = about->windowTitle();
            // ctl1018 and ctl1 are the object names of the About box's text label and its OK
            // button; with no button the box is simply closed.
            if (auto* label = about->findChild<QLabel*>("ctl1018")) text = label->text();
            if (auto* ok = about->findChild<QPushButton*>("ctl1")) {
                button = ok->text();
                ok->click();
            } else {
                about->close();
            }
        }
    });
    Click(dialog, ctl::kAbout);
    EXPECT_EQ(title, "About");
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(button, "I See");
}

TEST(MainDialogClose, CloseUnloadsTheKernel) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    ASSERT_TRUE(dialog.KernelLoaded());
    Click(dialog, ctl::kClose);
    EXPECT_FALSE(dialog.KernelLoaded());
    // The result 2 matches the id of the Close button in the start-up table.
    EXPECT_EQ(dialog.result(), 2);
}

// The boxes of a run (the worker's and the kernel's) have no owner and leave the dialog
// usable: its buttons take clicks while a box is open.
TEST(MainDialogBoxes, WorkerBoxesAreOwnerlessAndLeaveTheDialogUsable) {
    // No recorder here, so the message box is a real window; it is found by polling the top-level
    // widgets with WaitFor.
    MainDialog dialog(TestOptions());
    dialog.show();
    FileList(dialog)->addItem("/fw/A.mot");
    bool dismissed = false;
    dialog.ShowWorkerMessage("Error: x", "Error Status", [&] { dismissed = true; });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        return box != nullptr;
    }));
    // No parent, not modal, and no application-wide modal widget: together these let the dialog's
    // own buttons take clicks while the box stays open.
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A real mouse click through QTest, so it goes through normal event delivery while the box is
    // up. The dismissal callback must not run until OK is pressed.
    QTest::mouseClick(dialog.Control(ctl::kClear), Qt::LeftButton);
    EXPECT_EQ(FileList(dialog)->count(), 0);
    EXPECT_FALSE(dismissed);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(WaitFor([&] { return dismissed; }));
}

TEST(MainDialogFiles, TheBrowseButtonAddsToTheListItsWarningNames) {
    BoxRecorder boxes;
    SetFileChooser([](QWidget*, const QString&) { return QStringLiteral("/fw/A.mot"); });
    MainDialog dialog(TestOptions());
    // GO on an empty list raises the warning whose wording the button texts are checked against.
    Click(dialog, ctl::kGo);
    ASSERT_EQ(boxes.Count("Warning"), 1);
    EXPECT_TRUE(boxes.Find("Warning")->text.contains("Browse button"));
    // The button the warning names adds the file; the other says what it does instead.
    EXPECT_EQ(Text(dialog, ctl::kFile), "Browse...");
    EXPECT_NE(Text(dialog, ctl::kBrowse), "Browse...");
    Click(dialog, ctl::kFile);
    EXPECT_EQ(FileList(dialog)->count(), 1);
    SetFileChooser(nullptr);
}

TEST(MainDialogLayout, FitsA1024By600ScreenAndShowsLongPathsWhole) {
    BoxRecorder boxes;
    const QString path =
        "/very/long/folder/of/the/production/line/firmware/release/"
        "2024-05/Vovu.q810.release.mot";
    SetFileChooser([&](QWidget*, const QString&) { return path; });
    MainDialog dialog(TestOptions());
    // The title bar and a panel take some 40 pixels of the 600.
    EXPECT_LE(dialog.minimumSizeHint().height(), 560);
    EXPECT_LE(dialog.minimumSizeHint().width(), 1024);
    Click(dialog, ctl::kFile);
    QListWidget* list = FileList(dialog);
    // Middle elision and no horizontal scroll bar shorten only the drawing: the item's text and
    // tooltip keep the whole path.
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list->item(0)->text(), path);
    EXPECT_EQ(list->item(0)->toolTip(), path);
    SetFileChooser(nullptr);
}

TEST(MainDialogResult, ResultIsReadableFromAFewMetres) {
    MainDialog dialog(TestOptions());
    const QFont font = dialog.Control(ctl::kResult)->font();
    // QFontInfo reports the size actually resolved for the font, not just the size requested.
    EXPECT_GE(QFontInfo(font).pixelSize(), 28);
    EXPECT_TRUE(font.bold());
}

TEST(MainDialogLog, ALineAfterTheProgressStarsStartsOnItsOwn) {
    MainDialog dialog(TestOptions());
    // The pane is found by its object name and cleared, so only the pieces appended here are
    // compared.
    auto* pane = dialog.findChild<QPlainTextEdit*>("logPane");
    pane->clear();
    for (const char* piece : {"-- Download\r\n", "*", "*", "-- Programming flash ... \r\n"})
        dialog.Controller().AppendLog(piece);
    // The CR LF pairs become plain newlines, and a newline is put after the two stars so the next
    // "--" line starts on its own.
    EXPECT_EQ(pane->toPlainText(), "-- Download\n**\n-- Programming flash ... \n");
}

// The pane follows the end of the log as it grows, also when the worker hands several
// pieces over at once, until the person scrolls away.
TEST(MainDialogLog, ThePaneFollowsTheEndUntilScrolledAway) {
    MainDialog dialog(TestOptions());
    dialog.show();
    auto* pane = dialog.findChild<QPlainTextEdit*>("logPane");
    QScrollBar* bar = pane->verticalScrollBar();
    // A hundred lines first give the pane enough text to scroll.
    for (int i = 0; i < 100; ++i) dialog.Controller().AppendLog("-- line\r\n");
    // Piece by piece, as a run hands them over, with the dialog's events in between.
    for (int i = 0; i < 100; ++i) {
        // One piece in ten is a full line, the rest single stars, with events processed after each
        // so layout and scrolling happen between them.
        dialog.Controller().AppendLog(i % 10 == 0 ? "-- line\r\n" : "*");
        QCoreApplication::processEvents();
    }
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // At the top, twenty more lines must leave the view where the person put it.
    bar->setValue(0);
    for (int i = 0; i < 20; ++i) dialog.Controller().AppendLog("-- more\r\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

// The first run after the start opens the pane with its long separator line, which brings
// the horizontal bar and shortens the pane: the pane still follows the end.
TEST(MainDialogLog, TheFirstRunsPaneFollowsTheEnd) {
    MainDialog dialog(TestOptions());
    dialog.show();
    auto* pane = dialog.findChild<QPlainTextEdit*>("logPane");
    QScrollBar* bar = pane->verticalScrollBar();
    // The separator carries two long paths, which makes it wider than the pane.
    dialog.Controller().AppendLog(
        frontend::run::RunSeparator(
            "2026-01-02 03:04:05", "/dev/ttyUSB0",
            {"/very/long/folder/of/the/production/line/firmware/release/2024-05/App.q810.mot",
             "/very/long/folder/of/the/production/line/firmware/release/2024-05/Vovu.q810.mot"}) +
        "\n");
    QCoreApplication::processEvents();
    for (int i = 0; i < 60; ++i) {
        dialog.Controller().AppendLog(i % 10 == 0 ? "-- Programming flash ... \r\n" : "*");
        QCoreApplication::processEvents();
    }
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled back to the end by the person, it follows again.
    bar->setValue(0);
    // Still away from the end, a new line leaves the view at the top.
    dialog.Controller().AppendLog("-- more\r\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    // Back at the bottom, following resumes: twenty more lines keep the bar at its maximum.
    bar->setValue(bar->maximum());
    for (int i = 0; i < 20; ++i) dialog.Controller().AppendLog("-- more\r\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(MainDialogPorts, EachEntryShowsItsDeviceAndTheMissingAreMarked) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    QStringList expected;
    // The expected texts come from PortChoices and PortChoiceText, so the list has to show each
    // choice exactly as that function words it.
    for (const auto& entry : frontend::ports::PortChoices())
        expected << QString::fromStdString(frontend::ports::PortChoiceText(entry));
    EXPECT_EQ(Items(Combo(dialog, ctl::kPortList)), expected);
    EXPECT_TRUE(Items(Combo(dialog, ctl::kPortList))[0].startsWith("COM1 (/dev/ttyS0)"));
    // An entry composes its port name; a typed path is taken as it stands.
    Combo(dialog, ctl::kPortList)->setCurrentIndex(4);
    FileList(dialog)->addItem(QString::fromStdString((StartDir() / "absent.mot").string()));
    Click(dialog, ctl::kGo);
    // LastJob holds the job GO built; its port is a character array, compared with EXPECT_STREQ.
    ASSERT_TRUE(dialog.LastJob());
    EXPECT_STREQ(dialog.LastJob()->port.data(), "COM5");
    // Waiting until GO is enabled again lets the run finish before the dialog is destroyed.
    EXPECT_TRUE(WaitFor([&] { return dialog.Control(ctl::kGo)->isEnabled(); }));
}

TEST(MainDialogSettings, ChoicesAndFilesComeBackAtTheNextStart) {
    BoxRecorder boxes;
    // Every dialog below shares these options, and so one settings file, which carries the choices
    // from one start to the next.
    const DialogOptions options = TestOptions();
    {
        MainDialog dialog(options);
        Combo(dialog, ctl::kPortList)->setCurrentIndex(2);
        Combo(dialog, ctl::kInterfaceList)->setCurrentIndex(1);
        Combo(dialog, ctl::kDeviceList)->setCurrentIndex(1);
        Click(dialog, ctl::kTurbo);
        Click(dialog, ctl::kBootcore);
        FileList(dialog)->addItems({"/fw/A.mot", "/fw/Vovu.b.mot"});
        Click(dialog, ctl::kClose);
    }
    {
        MainDialog dialog(options);
        EXPECT_EQ(Combo(dialog, ctl::kPortList)->currentIndex(), 2);
        EXPECT_EQ(Combo(dialog, ctl::kInterfaceList)->currentIndex(), 1);
        EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->currentIndex(), 1);
        EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.Control(ctl::kTurbo))->isChecked());
        // The Turbo label comes back with the box, not just the checked state.
        EXPECT_EQ(Text(dialog, ctl::kTurboLabel), "- *** Turbo Card");
        EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.Control(ctl::kBootcore))->isChecked());
        ASSERT_EQ(FileList(dialog)->count(), 2);
        EXPECT_EQ(FileList(dialog)->item(1)->text(), "/fw/Vovu.b.mot");
        // A typed port comes back typed.
        Combo(dialog, ctl::kPortList)->setEditText("/tmp/handset");
        Click(dialog, ctl::kClose);
    }
    MainDialog dialog(options);
    EXPECT_EQ(Combo(dialog, ctl::kPortList)->currentText(), "/tmp/handset");
    // A fresh settings file starts from the defaults.
    MainDialog fresh(TestOptions());
    EXPECT_EQ(Combo(fresh, ctl::kPortList)->currentIndex(), 0);
    EXPECT_EQ(FileList(fresh)->count(), 0);
}

TEST(MainDialogClose, CloseOrEscDuringARunAsksFirst) {
    BoxRecorder boxes;
    // With hold set, the recorder keeps the kernel's box open and stores its dismissal, so the run
    // stays under way through the close attempts.
    boxes.hold = true;  // the kernel's box keeps the run under way
    MainDialog dialog(TestOptions());
    dialog.show();
    // A small S-record file of 64 bytes of 1 at 0x20000, sent to a port path that does not exist.
    FileList(dialog)->addItem(QString::fromStdString(
        WriteStartFile("fw/Close.mot", SRecords(0x20000, std::vector<uint8_t>(64, 1)))));
    Combo(dialog, ctl::kPortList)->setEditText("/tmp/bv-absent");
    Click(dialog, ctl::kGo);
    ASSERT_TRUE(WaitFor([&] { return !boxes.boxes.empty(); }));
    ASSERT_TRUE(dialog.WorkerActive());

    // Refused, each of the three ways of closing asks once (three questions) and leaves the
    // dialog, the run and the kernel as they were.
    boxes.answer = false;
    Click(dialog, ctl::kClose);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();  // the title bar's close
    EXPECT_EQ(boxes.questions, 3);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.WorkerActive());
    EXPECT_TRUE(dialog.KernelLoaded());

    boxes.answer = true;
    // Agreeing once stops the worker and unloads the kernel.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(boxes.questions, 4);
    EXPECT_FALSE(dialog.WorkerActive());
    EXPECT_FALSE(dialog.KernelLoaded());
    // The stored dismissals are run so the held kernel boxes end before the recorder goes away.
    for (auto& dismiss : boxes.held) dismiss();
}

// Without a run Close closes at once; Esc asks, since a stray key must not end the
// operator's dialog. Abort has nothing to stop.
TEST(MainDialogClose, WithoutARunCloseClosesAndEscAsks) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    dialog.show();
    EXPECT_FALSE(dialog.Control(ctl::kAbort)->isEnabled());
    boxes.answer = false;
    // Refused, Esc leaves the dialog open with its kernel. Close then adds no question (the count
    // stays 1) and ends the dialog with result 2.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(boxes.questions, 1);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.KernelLoaded());
    Click(dialog, ctl::kClose);
    EXPECT_EQ(boxes.questions, 1);
    EXPECT_EQ(dialog.result(), 2);
}

TEST(MainDialogLog, SaveLogWritesThePane) {
    BoxRecorder boxes;
    const std::string path = (StartDir() / "saved.log").string();
    // The stub returns the path by reference to the local string, so it is cleared at the end of
    // the test.
    SetLogFileChooser([&](QWidget*, const QString&) { return QString::fromStdString(path); });
    MainDialog dialog(TestOptions());
    dialog.Controller().AppendLog("-- one\r\n");
    dialog.Controller().AppendLog("**");
    auto* save = dialog.findChild<QPushButton*>("saveLog");
    ASSERT_NE(save, nullptr);
    save->click();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The saved text ends the star line with a newline; on failure the file's contents are
    // printed.
    EXPECT_TRUE(text.find("-- one\n**\n") != std::string::npos) << text;
    // A folder that does not exist: the operator is told, nothing is half written.
    SetLogFileChooser(
        [&](QWidget*, const QString&) { return QStringLiteral("/nonexistent/x.log"); });
    save->click();
    // One "Save log" box that names the path it could not write.
    ASSERT_EQ(boxes.Count("Save log"), 1);
    EXPECT_TRUE(boxes.Find("Save log")->text.contains("/nonexistent/x.log"));
    SetLogFileChooser(nullptr);
}

}  // namespace
}  // namespace kestrin

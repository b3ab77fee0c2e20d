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
#include <QTimer>

#include <gtest/gtest.h>

#include "dialog_harness.h"
#include "lamp_widget.h"
#include "serial_ports.h"

namespace kestrin {
namespace {

using namespace kestrin::testing;

QComboBox* Combo(MainDialog& d, int id) {
    return qobject_cast<QComboBox*>(d.Control(id));
}
QListWidget* FileList(MainDialog& d) {
    return qobject_cast<QListWidget*>(d.Control(ctl::kFileList));
}

QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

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
        {1012, "QLabel", "- Rs232 interface "},
        {1022, "QLabel", ""},
        {1015, "QListWidget", nullptr},
        {1002, "QPushButton", "File"},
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        QWidget* control = dialog.Control(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->inherits(row.kind));
        EXPECT_EQ(control->property("controlId").toInt(), row.id);
        EXPECT_TRUE(control->isEnabled());
        if (row.text) {
            EXPECT_EQ(Text(dialog, row.id), QString::fromLatin1(row.text));
        }
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(MainDialogStartUp, LoadsTheKernelAndFillsTheLists) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    ASSERT_TRUE(dialog.KernelLoaded());

    // 26 of the 28 names are exported; the two auto-detect entries stay null.
    const auto& entries = dialog.Kernel().entries;
    for (int i = 0; i < 28; ++i) {
        const bool auto_detect = i >= 26;
        EXPECT_EQ(entries[i] == nullptr, auto_detect) << frontend::kBindingNames[i];
    }

    QStringList ports;
    for (int i = 1; i <= 9; ++i) ports << QStringLiteral("COM%1").arg(i);
    for (const std::string& path : frontend::ListSerialPorts())
        ports << QString::fromStdString(path);
    EXPECT_EQ(Items(Combo(dialog, ctl::kPortList)), ports);
    EXPECT_EQ(Combo(dialog, ctl::kPortList)->currentIndex(), 0);
    EXPECT_EQ(Items(Combo(dialog, ctl::kInterfaceList)), (QStringList{"Rs232", "JTAG"}));
    EXPECT_EQ(Combo(dialog, ctl::kInterfaceList)->currentIndex(), 0);
    EXPECT_EQ(Items(Combo(dialog, ctl::kDeviceList)), (QStringList{"Q810-2dev", "Q810-1dev"}));
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->currentIndex(), 0);

    auto* bar = qobject_cast<QProgressBar*>(dialog.Control(ctl::kProgress));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 120);
    EXPECT_EQ(dialog.LampColour(), kWhite);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(MainDialogStartUp, KernelThatCannotBeLoadedLeavesTheDialogUnbound) {
    BoxRecorder boxes;
    DialogOptions options = TestOptions();
    options.kernel_file = (StartDir() / "absent" / "libborvane.so").string();
    MainDialog dialog(options);

    EXPECT_FALSE(dialog.KernelLoaded());
    ASSERT_EQ(boxes.Count("DLL Error"), 1);
    EXPECT_TRUE(boxes.Find("DLL Error")->owned);
    EXPECT_EQ(Combo(dialog, ctl::kPortList)->count(), 0);
    EXPECT_EQ(Combo(dialog, ctl::kInterfaceList)->count(), 0);
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->count(), 0);

    // GO has nothing to call: it says so and starts nothing.
    FileList(dialog)->addItem(QString::fromStdString((StartDir() / "A.mot").string()));
    Click(dialog, ctl::kGo);
    EXPECT_EQ(boxes.Count("DLL Error"), 2);
    EXPECT_FALSE(dialog.WorkerActive());
    EXPECT_TRUE(dialog.Control(ctl::kGo)->isEnabled());
}

TEST(MainDialogStartUp, WithoutConfigIniTheDeviceListIsEmpty) {
    BoxRecorder boxes;
    DialogOptions options = TestOptions();
    options.start_directory = QString::fromStdString((StartDir() / "flashdev").string());
    MainDialog dialog(options);
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->count(), 0);
    EXPECT_EQ(Combo(dialog, ctl::kDeviceList)->currentIndex(), -1);
}

TEST(MainDialogOptions, CheckBoxesSetTheirLabels) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    Click(dialog, ctl::kTurbo);
    EXPECT_EQ(Text(dialog, ctl::kTurboLabel), "- *** Turbo Card");
    Click(dialog, ctl::kTurbo);
    // Not back to the initial "- Rs232 interface ".
    EXPECT_EQ(Text(dialog, ctl::kTurboLabel), "- Normal Rs232 Download");
    Click(dialog, ctl::kBootcore);
    EXPECT_EQ(Text(dialog, ctl::kModeLabel), "- [ All ] Mode");
    Click(dialog, ctl::kBootcore);
    EXPECT_EQ(Text(dialog, ctl::kModeLabel), "- [ Skip ] Mode");
}

TEST(MainDialogFiles, ChooserFillsTheListAndTheField) {
    BoxRecorder boxes;
    QStringList answers = {"/fw/A.mot", "/fw/A.mot", "", "/fw/B.mot"};
    QStringList lasts;
    SetFileChooser([&](QWidget*, const QString& last) {
        lasts << last;
        return answers.takeFirst();
    });
    MainDialog dialog(TestOptions());
    QListWidget* list = FileList(dialog);

    Click(dialog, ctl::kFile);
    Click(dialog, ctl::kFile);
    EXPECT_EQ(list->count(), 2);  // the same file twice gives two entries
    Click(dialog, ctl::kFile);    // cancelled: nothing changes
    EXPECT_EQ(list->count(), 2);
    Click(dialog, ctl::kBrowse);
    EXPECT_EQ(Text(dialog, ctl::kPathField), "/fw/B.mot");
    EXPECT_EQ(list->count(), 2);
    // Each chooser starts from the path chosen last.
    EXPECT_EQ(lasts, (QStringList{"", "/fw/A.mot", "/fw/A.mot", "/fw/A.mot"}));

    list->clearSelection();
    Click(dialog, ctl::kRemove);
    EXPECT_EQ(list->count(), 2);
    list->setCurrentRow(1);
    Click(dialog, ctl::kRemove);
    EXPECT_EQ(list->count(), 1);
    Click(dialog, ctl::kClear);
    EXPECT_EQ(list->count(), 0);
    SetFileChooser(nullptr);
}

TEST(MainDialogGo, EmptyListWarnsAndStartsNothing) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    Click(dialog, ctl::kGo);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Warning");
    EXPECT_EQ(boxes.boxes[0].text, "Please click the Browse button to choose one mot file!");
    EXPECT_TRUE(boxes.boxes[0].owned);
    EXPECT_FALSE(dialog.WorkerActive());
    for (int id : ctl::kRunControls) EXPECT_TRUE(dialog.Control(id)->isEnabled()) << id;
    EXPECT_EQ(dialog.LampColour(), kWhite);
    EXPECT_TRUE(dialog.PollTimerActive());  // keeps running until the next end of a run
}

TEST(MainDialogGo, TypedPortPathLongerThanTheKernelFieldIsRefused) {
    BoxRecorder boxes;
    MainDialog dialog(TestOptions());
    FileList(dialog)->addItem(QString::fromStdString((StartDir() / "A.mot").string()));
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
    QTimer::singleShot(0, [&] {
        for (QWidget* about : QApplication::topLevelWidgets()) {
            if (about == &dialog || !about->isVisible() || !about->inherits("QDialog")) continue;
            title = about->windowTitle();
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
    EXPECT_EQ(dialog.result(), 2);
}

}  // namespace
}  // namespace kestrin

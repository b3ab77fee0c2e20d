/*
 * Builds Kestrin's window as the DialogWidgets that the DialogController drives, and passes
 * clicks, file drops, 50 ms timer ticks and the worker's wake-ups on to that controller. Each
 * control is created and registered under its control number, so the controller reaches widgets
 * only by number through Control(). Message boxes, file choosers and yes-or-no questions go
 * through replaceable function objects kept in function-local statics. The Set functions swap
 * these objects, and restore the defaults when given null. Boxes of a run are shown without an
 * owner, non-modal and tagged, so CloseWorkerBoxes can find and close them while the dialog stays
 * usable.
 */
#include "main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "about_dialog.h"
#include "lamp_widget.h"
#include "line_settings_dialog.h"
#include "qt_settings_store.h"

namespace kestrin {

namespace {

// Interval of the poll timer, which calls DialogController::PollTick about twenty times a second
// while it runs.
constexpr int kPollPeriodMs = 50;
// Marks the message boxes of a run, which a stop closes.
constexpr const char* kRunBoxProperty = "kestrinRunBox";

// Default MessagePresenter: it creates the box on the heap and returns before the box is answered,
// so neither the dialog nor the worker waits on it.
void DefaultPresenter(QWidget* owner, const QString& text, const QString& caption,
                      std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
    // The box frees itself once closed, since nothing else keeps its pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is the connection's context, so the lambda and its copy of dismissed go away with
    // the box; a null dismissed is allowed and skipped.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed] {
        if (dismissed) dismissed();
    });
    if (owner != nullptr) {
        // open() makes the box window-modal to the dialog but still returns at once, unlike
        // exec().
        box->open();
    } else {
        // A run's box blocks only its worker: Abort and Close stay usable meanwhile. It
        // comes to the front over the dialog, where the operator sees it, and Abort
        // closes it (MainDialog::CloseWorkerBoxes).
        box->setWindowModality(Qt::NonModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // CloseWorkerBoxes looks for this tag; boxes without it are left alone.
        box->setProperty(kRunBoxProperty, true);
        box->show();
        box->raise();
        box->activateWindow();
    }
}

// Default Confirmer; No is the default button, so Enter answers no, and only an explicit Yes
// returns true.
bool DefaultConfirmer(QWidget* owner, const QString& text, const QString& caption) {
    return QMessageBox::question(owner, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// QFileDialog returns an empty string on cancel, which callers take as no choice; last sets where
// the dialog opens.
QString DefaultLogChooser(QWidget* owner, const QString& last) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save log"), last,
                                        QStringLiteral("Log files (*.log *.txt);;All Files (*)"));
}

// Works like the log chooser but opens one existing file, offering .mot files first.
QString DefaultChooser(QWidget* owner, const QString& last) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Browse"), last,
                                        QStringLiteral("MOT Files (*.mot);;All Files (*.*)"));
}

// Whether the chooser is still the default one, which takes several files at once.
bool g_default_chooser = true;

// The function objects live in function-local statics built on first use, so the Set functions and
// the callers share the one current instance.
MessagePresenter& Presenter() {
    static MessagePresenter presenter = DefaultPresenter;
    return presenter;
}

FileChooser& Chooser() {
    static FileChooser chooser = DefaultChooser;
    return chooser;
}

FileChooser& LogChooser() {
    static FileChooser chooser = DefaultLogChooser;
    return chooser;
}

Confirmer& Confirm() {
    static Confirmer confirmer = DefaultConfirmer;
    return confirmer;
}

// Fills ControllerOptions in its member order; the version string needs KESTRIN_VERSION to be a
// string literal, which is joined to "kestrin " at compile time.
ControllerOptions ControllerOptionsOf(const DialogOptions& options) {
    return {options.start_directory.toStdString(), options.kernel_file,
            // The kernel's start directory is the current directory at its loading.
            QDir::currentPath().toStdString(), "kestrin " KESTRIN_VERSION};
}

}  // namespace

void SetMessagePresenter(MessagePresenter presenter) {
    // A null presenter puts the default back, so callers never call an empty std::function.
    Presenter() = presenter ? std::move(presenter) : MessagePresenter(DefaultPresenter);
}

void SetFileChooser(FileChooser chooser) {
    // The flag is read from chooser before the move, because after the move chooser's state is
    // unspecified.
    g_default_chooser = !chooser;
    Chooser() = chooser ? std::move(chooser) : FileChooser(DefaultChooser);
}

void SetLogFileChooser(FileChooser chooser) {
    LogChooser() = chooser ? std::move(chooser) : FileChooser(DefaultLogChooser);
}

void SetConfirmer(Confirmer confirmer) {
    Confirm() = confirmer ? std::move(confirmer) : Confirmer(DefaultConfirmer);
}

// controller_ is handed *settings_, which works because settings_ is declared before controller_
// in the class and so is built first; swapping their declarations would hand it an unbuilt store.
MainDialog::MainDialog(DialogOptions options, QWidget* parent)
    : QDialog(parent),
      settings_(std::make_unique<QtSettingsStore>(options.settings_file)),
      controller_(*this, *settings_, ControllerOptionsOf(options)) {
    setWindowTitle(QStringLiteral("Kestrin - Q810 Download"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The controls are built before the timer is wired and before StartUp, so Control() already
    // finds every number when the controller starts.
    BuildControls();
    poll_timer_.setInterval(kPollPeriodMs);
    // Each timeout calls the controller; the timer itself starts only through StartPollTimer and
    // stops through StopPollTimer.
    connect(&poll_timer_, &QTimer::timeout, this, [this] { controller_.PollTick(); });
    controller_.StartUp();
}

MainDialog::~MainDialog() {
    // Shutdown runs in the destructor body, while every member and widget still exists;
    // controller_ is then destroyed before settings_, in reverse declaration order.
    controller_.Shutdown();
}

// Creates a widget with the dialog as its Qt parent, which owns and deletes it, and records it
// under id; a repeated id replaces the earlier map entry. Example: id 7 gets the object name
// "ctl7" and the property controlId 7.
template <class W, class... Args>
W* MainDialog::Make(int id, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., this);
    widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    widget->setProperty("controlId", id);
    controls_[id] = widget;
    return widget;
}

QWidget* MainDialog::Control(int id) const {
    const auto at = controls_.find(id);
    // Unknown numbers, and any number asked for before BuildControls, give null.
    return at != controls_.end() ? at->second : nullptr;
}

Rgb MainDialog::LampColour() const {
    // lamp_ is set only in BuildControls, so this must not run before it.
    return lamp_->Colour();
}

void MainDialog::BuildControls() {
    // Project settings: the handset, the link and the flash device, the options.
    auto* settings = new QGroupBox(QStringLiteral("Project Settings"), this);
    auto* model = Make<QLabel>(ctl::kModelLabel, QStringLiteral("Q810"));
    QFont model_font = model->font();
    model_font.setBold(true);
    model->setFont(model_font);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));

    auto* port_list = Make<QComboBox>(ctl::kPortList);
    // The list is editable so a port name can be typed; NoInsert keeps typed text in the edit
    // field without adding it as a list item.
    port_list->setEditable(true);
    port_list->setInsertPolicy(QComboBox::NoInsert);
    port_list->setMinimumContentsLength(12);
    auto* interface_list = Make<QComboBox>(ctl::kInterfaceList);
    auto* device_list = Make<QComboBox>(ctl::kDeviceList);
    device_list->setMinimumContentsLength(12);
    auto* connect_timeout = Make<QComboBox>(ctl::kConnectTimeout);
    connect_timeout->setToolTip(
        QStringLiteral("How long a run waits for the handset to answer before it gives up"));
    auto* path_field = Make<QLineEdit>(ctl::kPathField);
    // Read-only: it displays a path and takes no typing.
    path_field->setReadOnly(true);
    // Shows the full path of a file, for a look at it; the list is filled by "Browse...".
    auto* browse = Make<QPushButton>(ctl::kBrowse, QStringLiteral("Show path..."));
    browse->setToolTip(QStringLiteral("Shows a file's full path in the field beside"));
    auto* mode_label = Make<QLabel>(ctl::kModeLabel, QStringLiteral("- [ Skip ] Mode"));
    auto* bootcore =
        Make<QCheckBox>(ctl::kBootcore, QStringLiteral("Flash Bootcore (before 0x20000)"));
    auto* turbo = Make<QCheckBox>(ctl::kTurbo, QStringLiteral("Turbo DL"));
    auto* turbo_label = Make<QLabel>(ctl::kTurboLabel, QStringLiteral("- Rs232 interface "));
    auto* verify = Make<QCheckBox>(ctl::kVerify, QStringLiteral("Verify after download"));
    verify->setToolTip(
        QStringLiteral("Reads back every programmed block and compares it after the download"));

    auto* grid = new QGridLayout(settings);
    grid->addWidget(icon, 0, 0);
    grid->addWidget(model, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 1, 0);
    grid->addWidget(port_list, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Interface:"), this), 1, 2);
    grid->addWidget(interface_list, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Flash device:"), this), 2, 0);
    grid->addWidget(device_list, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Wait for handset:"), this), 2, 2);
    grid->addWidget(connect_timeout, 2, 3);
    grid->addWidget(bootcore, 3, 0, 1, 2);
    grid->addWidget(mode_label, 3, 2, 1, 2);
    grid->addWidget(turbo, 4, 0, 1, 2);
    grid->addWidget(turbo_label, 4, 2, 1, 2);
    grid->addWidget(verify, 5, 0, 1, 2);
    grid->addWidget(path_field, 6, 0, 1, 3);
    grid->addWidget(browse, 6, 3);
    // Columns 1 and 3 hold the lists and take the spare width; the label columns keep their
    // natural size.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // The ordered file list and its buttons.
    auto* files_caption = new QLabel(QStringLiteral("Selected files for executing"), this);
    auto* file_list = Make<QListWidget>(ctl::kFileList);
    file_list->setSelectionMode(QAbstractItemView::SingleSelection);
    file_list->setMinimumHeight(60);
    // A long path loses its middle, not the file's name; the tooltip holds all of it.
    file_list->setTextElideMode(Qt::ElideMiddle);
    file_list->setWordWrap(false);
    // Without a horizontal scroll bar, long rows must fit the width, and that is what makes the
    // middle eliding take effect.
    file_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Files dragged from a file manager join the list (eventFilter).
    file_list->setAcceptDrops(true);
    file_list->viewport()->setAcceptDrops(true);
    // Drag and drop events of an item view reach its viewport rather than the list itself, so the
    // filter is installed there.
    file_list->viewport()->installEventFilter(this);
    // Every inserted row gets its text as its tooltip, whatever added it; for example, adding
    // three files at rows 2 to 4 sets tooltips on rows 2, 3 and 4. The tooltip is not updated if
    // an item's text changes later.
    connect(file_list->model(), &QAbstractItemModel::rowsInserted, this,
            [file_list](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    QListWidgetItem* item = file_list->item(row);
                    if (item) item->setToolTip(item->text());
                }
            });
    // The button the empty-list warning names: it adds a file to the list.
    auto* add = Make<QPushButton>(ctl::kFile, QStringLiteral("Browse..."));
    auto* remove = Make<QPushButton>(ctl::kRemove, QStringLiteral("Remove"));
    auto* clear = Make<QPushButton>(ctl::kClear, QStringLiteral("Clear"));
    auto* file_buttons = new QVBoxLayout;
    file_buttons->addWidget(add);
    file_buttons->addWidget(remove);
    file_buttons->addWidget(clear);
    file_buttons->addStretch(1);
    auto* files_row = new QHBoxLayout;
    files_row->addWidget(file_list, 1);
    files_row->addLayout(file_buttons);

    // Progress, status lines, times, lamp and result.
    progress_ = Make<QProgressBar>(ctl::kProgress);
    progress_->setTextVisible(false);
    auto* thread_status = Make<QLabel>(ctl::kThreadStatus, QStringLiteral("Ready"));
    auto* dl_status = Make<QLabel>(ctl::kDlStatus, QStringLiteral("Ready"));
    auto* convert_time = Make<QLabel>(ctl::kConvertTime, QStringLiteral("(0.00s)"));
    convert_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* download_time = Make<QLabel>(ctl::kDownloadTime, QStringLiteral("(0.00s)"));
    download_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // lamp_, result_ and progress_ are kept as typed pointers besides their controls_ entries, for
    // the calls that need their own API.
    lamp_ = Make<LampWidget>(ctl::kLamp);
    lamp_->setMinimumSize(64, 28);
    result_ = Make<QLabel>(ctl::kResult);
    result_->setAlignment(Qt::AlignCenter);
    // Readable from a few metres along a production line.
    QFont result_font = result_->font();
    result_font.setBold(true);
    result_font.setPixelSize(32);
    result_->setFont(result_font);
    result_->setMinimumWidth(220);
    result_->setWordWrap(true);
    // What to do next after a failure, under the result.
    auto* hint = Make<QLabel>(ctl::kHint);
    hint->setWordWrap(true);
    hint->setVisible(false);
    hint->setStyleSheet(QStringLiteral("color: #a00000;"));
    // The handsets passed and failed in repeat mode, under the lamp.
    auto* counts = Make<QLabel>(ctl::kCounts);
    counts->setAlignment(Qt::AlignCenter);
    counts->setVisible(false);
    // These three labels are registered in controls_ directly rather than through Make, so they
    // carry their own object names and no controlId property.
    auto* run_position = new QLabel(this);
    run_position->setObjectName(QStringLiteral("runPosition"));
    controls_[ctl::kRunPosition] = run_position;
    auto* run_elapsed = new QLabel(QStringLiteral("Elapsed 00:00"), this);
    run_elapsed->setObjectName(QStringLiteral("runElapsed"));
    controls_[ctl::kRunElapsed] = run_elapsed;
    auto* run_left = new QLabel(QStringLiteral("Left --:--"), this);
    run_left->setObjectName(QStringLiteral("runLeft"));
    controls_[ctl::kRunLeft] = run_left;

    auto* status = new QGridLayout;
    status->addWidget(new QLabel(QStringLiteral("Progress"), this), 0, 0);
    status->addWidget(progress_, 0, 1, 1, 4);
    status->addWidget(new QLabel(QStringLiteral("Thread Status: "), this), 1, 0);
    status->addWidget(thread_status, 1, 1, 1, 4);
    status->addWidget(new QLabel(QStringLiteral("DL Status: "), this), 2, 0);
    status->addWidget(dl_status, 2, 1, 1, 4);
    status->addWidget(new QLabel(QStringLiteral("Elapsed Time:"), this), 3, 0);
    status->addWidget(new QLabel(QStringLiteral("Convert:"), this), 3, 1);
    status->addWidget(convert_time, 3, 2);
    status->addWidget(new QLabel(QStringLiteral("Download:"), this), 3, 3);
    status->addWidget(download_time, 3, 4);
    status->setColumnStretch(1, 1);
    status->setColumnStretch(3, 1);
    status->setColumnMinimumWidth(2, 80);
    status->setColumnMinimumWidth(4, 80);
    auto* run_info = new QVBoxLayout;
    run_info->setSpacing(0);
    run_info->addWidget(run_position);
    run_info->addWidget(run_elapsed);
    run_info->addWidget(run_left);
    auto* result_row = new QHBoxLayout;
    lamp_->setFixedHeight(40);
    auto* lamp_column = new QVBoxLayout;
    lamp_column->setSpacing(2);
    lamp_column->addWidget(lamp_);
    lamp_column->addWidget(counts);
    result_row->addLayout(lamp_column);
    result_row->addWidget(result_, 1);
    result_row->addLayout(run_info);

    // The run buttons.
    auto* go = Make<QPushButton>(ctl::kGo, QStringLiteral("GO!"));
    auto* abort = Make<QPushButton>(ctl::kAbort, QStringLiteral("Abort"));
    auto* about = Make<QPushButton>(ctl::kAbout, QStringLiteral("About..."));
    auto* close = Make<QPushButton>(ctl::kClose, QStringLiteral("Close"));
    // Without auto-default, Enter does not press whichever of these buttons has focus.
    for (QPushButton* button : {go, abort, about, close}) button->setAutoDefault(false);
    auto* repeat = Make<QCheckBox>(ctl::kRepeat, QStringLiteral("Repeat for the next handset"));
    repeat->setToolTip(
        QStringLiteral("After each handset, waits for it to be removed and flashes the next "
                       "one switched on, until Abort"));
    auto* run_row = new QHBoxLayout;
    run_row->addWidget(go);
    run_row->addWidget(abort);
    run_row->addWidget(repeat);
    run_row->addStretch(1);
    // Where the station record is forwarded to.
    auto* line_server = Make<QPushButton>(ctl::kLineServer, QStringLiteral("Line server..."));
    line_server->setAutoDefault(false);
    // The editor works on a copy, so a cancel leaves the controller's settings untouched; an error
    // from SetLineServer is shown in a box owned by the dialog.
    connect(line_server, &QPushButton::clicked, this, [this] {
        LineSettings settings = controller_.LineServer();
        if (!EditLineSettings(this, &settings)) return;
        const std::string error = controller_.SetLineServer(settings);
        if (!error.empty()) ShowBox(error, "Line server");
    });
    run_row->addWidget(line_server);
    run_row->addWidget(about);
    run_row->addWidget(close);

    // The kernel's log as it comes, for the operator who wants to see what happened.
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("logPane"));
    controls_[ctl::kLogPane] = log_;
    log_->setReadOnly(true);
    // Beyond 5000 lines the oldest are dropped, which bounds the pane's memory over a long
    // session.
    log_->setMaximumBlockCount(5000);
    // The pane gives way first on a small screen.
    log_->setMinimumHeight(36);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QScrollBar* log_bar = log_->verticalScrollBar();
    // Appended text grows the scroll range; if the pane was following, it is moved to the new end.
    connect(log_bar, &QScrollBar::rangeChanged, this, [this] {
        if (log_following_) FollowLogEnd();
    });
    connect(log_bar, &QScrollBar::valueChanged, this, [this, log_bar](int value) {
        // A scroll by the person decides following: at the bottom it resumes, anywhere above it
        // stops. For example, with maximum 300, moving to 120 stops following and moving back to
        // 300 resumes it. Moves made by FollowLogEnd are skipped through log_scrolling_.
        if (!log_scrolling_) log_following_ = value >= log_bar->maximum();
    });
    auto* save_log = new QPushButton(QStringLiteral("Save log..."), this);
    save_log->setObjectName(QStringLiteral("saveLog"));
    controls_[ctl::kSaveLog] = save_log;
    save_log->setAutoDefault(false);
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(new QLabel(QStringLiteral("Kernel log"), this), 1);
    log_row->addWidget(save_log);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addWidget(files_caption);
    layout->addLayout(files_row, 1);
    layout->addLayout(status);
    layout->addLayout(result_row);
    layout->addWidget(hint);
    layout->addLayout(run_row);
    layout->addLayout(log_row);
    layout->addWidget(log_, 1);
    layout->setSpacing(4);
    // Within the screen's working area, a 1024x600 one included.
    QSize size(600, 700);
    // 600x700 is shrunk to the screen's available area less 40 pixels of height, then grown to the
    // layout's minimum hint; for example, an available area of 1024x560 gives 600x520 unless the
    // hint is larger.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(QSize(area.width(), area.height() - 40));
    }
    resize(size.expandedTo(minimumSizeHint()));

    connect(close, &QPushButton::clicked, this, [this] {
        // Result code 2 marks a close by the Close button; the dialog stays open unless the
        // controller agrees.
        if (controller_.CloseRequested()) done(2);
    });
    // Every other button is the controller's.
    for (int id : {ctl::kGo, ctl::kAbort, ctl::kAbout, ctl::kBrowse, ctl::kFile, ctl::kRemove,
                   ctl::kClear, ctl::kSaveLog, ctl::kTurbo, ctl::kBootcore}) {
        // qobject_cast to QAbstractButton covers the check boxes too, and each click passes the
        // control's number to DialogController::Command. Close and Line server are wired above,
        // and the Repeat box is not connected here.
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        connect(button, &QAbstractButton::clicked, this, [this, id] { controller_.Command(id); });
    }
}

// Raises log_scrolling_ around its own setValue, so the valueChanged handler does not take this
// move as the person's.
void MainDialog::FollowLogEnd() {
    QScrollBar* bar = log_->verticalScrollBar();
    log_scrolling_ = true;
    bar->setValue(bar->maximum());
    log_scrolling_ = false;
}

// ---- boxes, choosers and the worker ----

void MainDialog::ShowBox(const std::string& text, const std::string& caption) {
    // The dialog's own boxes pass the dialog as owner and no dismissed callback; the text is
    // converted from the local 8-bit encoding.
    Presenter()(this, QString::fromLocal8Bit(text), QString::fromLocal8Bit(caption), nullptr);
}

void MainDialog::ShowWorkerBox(const std::string& text, const std::string& caption,
                               std::function<void()> dismissed) {
    ShowWorkerMessage(QString::fromLocal8Bit(text), QString::fromLocal8Bit(caption),
                      std::move(dismissed));
}

void MainDialog::ShowWorkerMessage(const QString& text, const QString& caption,
                                   std::function<void()> dismissed) {
    // A null owner makes the default presenter show the box non-modal and tagged as a run box.
    Presenter()(nullptr, text, caption, std::move(dismissed));
}

void MainDialog::CloseWorkerBoxes() {
    // Scans all top-level widgets, since run boxes have no owner; only visible boxes that carry
    // the tag are closed.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // done(Ok) emits finished as if the person had pressed OK, so the box's dismissed callback
        // still runs.
        if (box != nullptr && box->property(kRunBoxProperty).toBool() && box->isVisible())
            box->done(QMessageBox::Ok);
    }
}

bool MainDialog::Ask(const std::string& text, const std::string& caption) {
    // Unlike ShowBox, the text here is converted as UTF-8 through fromStdString.
    return Confirm()(this, QString::fromStdString(text), QString::fromStdString(caption));
}

std::string MainDialog::ChooseFile(const std::string& last, bool save) {
    // save selects the log chooser; either chooser returns an empty string when cancelled.
    const QString path = (save ? LogChooser() : Chooser())(this, QString::fromStdString(last));
    return path.toStdString();
}

std::vector<std::string> MainDialog::ChooseFiles(const std::string& last) {
    QStringList paths;
    // The default path asks for several files in one dialog; a replaced chooser is asked once and
    // yields one file, or none when it returns empty.
    if (g_default_chooser) {
        paths = QFileDialog::getOpenFileNames(this, QStringLiteral("Browse"),
                                              QString::fromStdString(last),
                                              QStringLiteral("MOT Files (*.mot);;All Files (*.*)"));
    } else if (const QString one = Chooser()(this, QString::fromStdString(last)); !one.isEmpty()) {
        paths << one;
    }
    std::vector<std::string> files;
    // Empty when nothing was chosen.
    for (const QString& path : paths) files.push_back(path.toStdString());
    return files;
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    auto* list = qobject_cast<QListWidget*>(Control(ctl::kFileList));
    // Events of any other object go to QDialog's own filter.
    if (list == nullptr || watched != list->viewport()) return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        // The cast also holds for DragEnter, as QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // A drag without URLs is not accepted here and falls through, so its drop is refused.
        if (drag->mimeData()->hasUrls()) {
            drag->acceptProposedAction();
            return true;
        }
    } else if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Non-local URLs are skipped, and the controller is still called when none remain, with an
        // empty vector.
        std::vector<std::string> paths;
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
        controller_.FilesDropped(paths);
        drop->acceptProposedAction();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void MainDialog::ShowAbout() {
    // Modal: the call returns once the about box is closed.
    AboutDialog about(this);
    about.exec();
}

// Can be called from any thread; run is passed to WorkerWoke unchanged.
void MainDialog::WakeDialog(uint64_t run) {
    // Queued to the dialog's thread; Qt drops it when the dialog is gone first.
    QMetaObject::invokeMethod(
        this, [this, run] { controller_.WorkerWoke(run); }, Qt::QueuedConnection);
}

// ---- closing ----

// Esc: asks first even without a run, since a stray key must not end the dialog.
void MainDialog::reject() {
    if (!controller_.CloseRequested(true)) return;
    // Gives the same result code as the Close button.
    done(2);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    // Handles the window's own close button or a system close; a refusal ignores the event and the
    // dialog stays open.
    if (!controller_.CloseRequested()) {
        event->ignore();
        return;
    }
    // Result 0, unlike the 2 of Close and Esc, marks a close by the window itself.
    setResult(0);
    event->accept();
}

}  // namespace kestrin

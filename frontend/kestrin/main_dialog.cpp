#include "main_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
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
#include "borvane.h"
#include "flash_devices.h"
#include "lamp_widget.h"
#include "operator_texts.h"
#include "port_choice.h"
#include "progress_tick.h"
#include "run_texts.h"
#include "serial_ports.h"

namespace kestrin {

namespace {

constexpr int kPollPeriodMs = 50;
constexpr int kStopWaitMs = 10000;

void DefaultPresenter(QWidget* owner, const QString& text, const QString& caption,
                      std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed] {
        if (dismissed) dismissed();
    });
    if (owner != nullptr) {
        box->open();
    } else {
        // A run's box blocks only its worker: Abort and Close stay usable meanwhile.
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
}

bool DefaultConfirmer(QWidget* owner, const QString& text, const QString& caption) {
    return QMessageBox::question(owner, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString DefaultLogChooser(QWidget* owner, const QString& last) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save log"), last,
                                        QStringLiteral("Log files (*.log *.txt);;All Files (*)"));
}

QString DefaultChooser(QWidget* owner, const QString& last) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Browse"), last,
                                        QStringLiteral("MOT Files (*.mot);;All Files (*.*)"));
}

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

// The result label's colour: green for a pass, amber for a stop, red for a failure.
QString ResultStyle(const QString& text) {
    switch (ToneOfResult(text.toStdString())) {
        case ResultTone::kNone: return {};
        case ResultTone::kPass: return QStringLiteral("color: #008000;");
        case ResultTone::kStopped: return QStringLiteral("color: #b06000;");
        // A failure's status text is long: smaller type keeps it on two lines at most.
        case ResultTone::kFailedStatus: return QStringLiteral("color: #c00000; font-size: 18px;");
        case ResultTone::kFailed: break;
    }
    return QStringLiteral("color: #c00000;");
}

std::unique_ptr<QSettings> OpenSettings(const QString& file) {
    if (file.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("Borvane"), QStringLiteral("Kestrin"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

}  // namespace

void SetMessagePresenter(MessagePresenter presenter) {
    Presenter() = presenter ? std::move(presenter) : MessagePresenter(DefaultPresenter);
}

void SetFileChooser(FileChooser chooser) {
    Chooser() = chooser ? std::move(chooser) : FileChooser(DefaultChooser);
}

void SetLogFileChooser(FileChooser chooser) {
    LogChooser() = chooser ? std::move(chooser) : FileChooser(DefaultLogChooser);
}

void SetConfirmer(Confirmer confirmer) {
    Confirm() = confirmer ? std::move(confirmer) : Confirmer(DefaultConfirmer);
}

MainDialog::MainDialog(DialogOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setWindowTitle(QStringLiteral("Kestrin - Q810 Download"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    poll_timer_.setInterval(kPollPeriodMs);
    connect(&poll_timer_, &QTimer::timeout, this, &MainDialog::PollTick);
    StartUp();
}

MainDialog::~MainDialog() {
    Shutdown();
}

template <class W, class... Args>
W* MainDialog::Make(int id, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., this);
    widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    widget->setProperty("controlId", id);
    return widget;
}

QWidget* MainDialog::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
}

Rgb MainDialog::LampColour() const {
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

    port_list_ = Make<QComboBox>(ctl::kPortList);
    port_list_->setEditable(true);
    port_list_->setInsertPolicy(QComboBox::NoInsert);
    port_list_->setMinimumContentsLength(12);
    interface_list_ = Make<QComboBox>(ctl::kInterfaceList);
    device_list_ = Make<QComboBox>(ctl::kDeviceList);
    device_list_->setMinimumContentsLength(12);
    path_field_ = Make<QLineEdit>(ctl::kPathField);
    path_field_->setReadOnly(true);
    // Shows the full path of a file, for a look at it; the list is filled by "Browse...".
    auto* browse = Make<QPushButton>(ctl::kBrowse, QStringLiteral("Show path..."));
    browse->setToolTip(QStringLiteral("Shows a file's full path in the field beside"));
    mode_label_ = Make<QLabel>(ctl::kModeLabel, QStringLiteral("- [ Skip ] Mode"));
    bootcore_ = Make<QCheckBox>(ctl::kBootcore, QStringLiteral("Flash Bootcore (before 0x20000)"));
    turbo_ = Make<QCheckBox>(ctl::kTurbo, QStringLiteral("Turbo DL"));
    turbo_label_ = Make<QLabel>(ctl::kTurboLabel, QStringLiteral("- Rs232 interface "));

    auto* grid = new QGridLayout(settings);
    grid->addWidget(icon, 0, 0);
    grid->addWidget(model, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 1, 0);
    grid->addWidget(port_list_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Interface:"), this), 1, 2);
    grid->addWidget(interface_list_, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Flash device:"), this), 2, 0);
    grid->addWidget(device_list_, 2, 1);
    grid->addWidget(bootcore_, 3, 0, 1, 2);
    grid->addWidget(mode_label_, 3, 2, 1, 2);
    grid->addWidget(turbo_, 4, 0, 1, 2);
    grid->addWidget(turbo_label_, 4, 2, 1, 2);
    grid->addWidget(path_field_, 5, 0, 1, 3);
    grid->addWidget(browse, 5, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // The ordered file list and its buttons.
    auto* files_caption = new QLabel(QStringLiteral("Selected files for executing"), this);
    file_list_ = Make<QListWidget>(ctl::kFileList);
    file_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    file_list_->setMinimumHeight(60);
    // A long path loses its middle, not the file's name; the tooltip holds all of it.
    file_list_->setTextElideMode(Qt::ElideMiddle);
    file_list_->setWordWrap(false);
    file_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(file_list_->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    QListWidgetItem* item = file_list_->item(row);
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
    files_row->addWidget(file_list_, 1);
    files_row->addLayout(file_buttons);

    // Progress, status lines, times, lamp and result.
    progress_ = Make<QProgressBar>(ctl::kProgress);
    progress_->setTextVisible(false);
    thread_status_ = Make<QLabel>(ctl::kThreadStatus, QStringLiteral("Ready"));
    dl_status_ = Make<QLabel>(ctl::kDlStatus, QStringLiteral("Ready"));
    convert_time_ = Make<QLabel>(ctl::kConvertTime, QStringLiteral("(0.00s)"));
    convert_time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    download_time_ = Make<QLabel>(ctl::kDownloadTime, QStringLiteral("(0.00s)"));
    download_time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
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
    run_position_ = new QLabel(this);
    run_position_->setObjectName(QStringLiteral("runPosition"));
    run_elapsed_ = new QLabel(QStringLiteral("Elapsed 00:00"), this);
    run_elapsed_->setObjectName(QStringLiteral("runElapsed"));
    run_left_ = new QLabel(QStringLiteral("Left --:--"), this);
    run_left_->setObjectName(QStringLiteral("runLeft"));

    auto* status = new QGridLayout;
    status->addWidget(new QLabel(QStringLiteral("Progress"), this), 0, 0);
    status->addWidget(progress_, 0, 1, 1, 4);
    status->addWidget(new QLabel(QStringLiteral("Thread Status: "), this), 1, 0);
    status->addWidget(thread_status_, 1, 1, 1, 4);
    status->addWidget(new QLabel(QStringLiteral("DL Status: "), this), 2, 0);
    status->addWidget(dl_status_, 2, 1, 1, 4);
    status->addWidget(new QLabel(QStringLiteral("Elapsed Time:"), this), 3, 0);
    status->addWidget(new QLabel(QStringLiteral("Convert:"), this), 3, 1);
    status->addWidget(convert_time_, 3, 2);
    status->addWidget(new QLabel(QStringLiteral("Download:"), this), 3, 3);
    status->addWidget(download_time_, 3, 4);
    status->setColumnStretch(1, 1);
    status->setColumnStretch(3, 1);
    status->setColumnMinimumWidth(2, 80);
    status->setColumnMinimumWidth(4, 80);
    auto* run_info = new QVBoxLayout;
    run_info->setSpacing(0);
    run_info->addWidget(run_position_);
    run_info->addWidget(run_elapsed_);
    run_info->addWidget(run_left_);
    auto* result_row = new QHBoxLayout;
    lamp_->setFixedHeight(40);
    result_row->addWidget(lamp_, 0, Qt::AlignVCenter);
    result_row->addWidget(result_, 1);
    result_row->addLayout(run_info);

    // The run buttons.
    auto* go = Make<QPushButton>(ctl::kGo, QStringLiteral("GO!"));
    abort_ = Make<QPushButton>(ctl::kAbort, QStringLiteral("Abort"));
    auto* about = Make<QPushButton>(ctl::kAbout, QStringLiteral("About..."));
    auto* close = Make<QPushButton>(ctl::kClose, QStringLiteral("Close"));
    for (QPushButton* button : {go, abort_, about, close}) button->setAutoDefault(false);
    auto* run_row = new QHBoxLayout;
    run_row->addWidget(go);
    run_row->addWidget(abort_);
    run_row->addStretch(1);
    run_row->addWidget(about);
    run_row->addWidget(close);

    // The kernel's log as it comes, for the operator who wants to see what happened.
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("logPane"));
    log_->setReadOnly(true);
    log_->setMaximumBlockCount(5000);
    // The pane gives way first on a small screen.
    log_->setMinimumHeight(36);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* save_log = new QPushButton(QStringLiteral("Save log..."), this);
    save_log->setObjectName(QStringLiteral("saveLog"));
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
    layout->addLayout(run_row);
    layout->addLayout(log_row);
    layout->addWidget(log_, 1);
    layout->setSpacing(4);
    // Within the screen's working area, a 1024x600 one included.
    QSize size(600, 700);
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(QSize(area.width(), area.height() - 40));
    }
    resize(size.expandedTo(minimumSizeHint()));

    connect(go, &QPushButton::clicked, this, &MainDialog::OnGo);
    connect(abort_, &QPushButton::clicked, this, &MainDialog::OnAbort);
    connect(close, &QPushButton::clicked, this, &MainDialog::reject);
    connect(about, &QPushButton::clicked, this, &MainDialog::OnAbout);
    connect(browse, &QPushButton::clicked, this, &MainDialog::OnBrowse);
    connect(add, &QPushButton::clicked, this, &MainDialog::OnFile);
    connect(remove, &QPushButton::clicked, this, &MainDialog::OnRemove);
    connect(clear, &QPushButton::clicked, this, &MainDialog::OnClear);
    connect(save_log, &QPushButton::clicked, this, &MainDialog::OnSaveLog);
    connect(turbo_, &QCheckBox::toggled, this, &MainDialog::OnTurbo);
    connect(bootcore_, &QCheckBox::toggled, this, &MainDialog::OnBootcore);
}

void MainDialog::StartUp() {
    config_ini_ = options_.start_directory + QStringLiteral("/config.ini");
    progress_->setRange(0, 120);
    progress_->setValue(0);

    std::string error;
    if (!frontend::LoadKernel(kernel_, &error, options_.kernel_file.c_str())) {
        ShowOwnedMessage(
            QStringLiteral("Loading the kernel library %1 failed:\n%2")
                .arg(QString::fromStdString(options_.kernel_file), QString::fromStdString(error)),
            QStringLiteral("DLL Error"));
        return;
    }
    // The kernel's start directory is the current directory at its loading.
    InstallHostHooks(kernel_, QDir::currentPath().toStdString());

    FillPortList();
    interface_list_->clear();
    interface_list_->addItem(QStringLiteral("Rs232"));
    interface_list_->addItem(QStringLiteral("JTAG"));
    port_list_->setCurrentIndex(0);
    interface_list_->setCurrentIndex(0);

    FillDeviceList();

    lamp_->SetBound(true);
    result_->clear();
    LoadSettings();
}

void MainDialog::FillPortList() {
    port_list_->clear();
    for (const frontend::PortEntry& entry : frontend::PortChoices())
        port_list_->addItem(QString::fromStdString(frontend::PortChoiceText(entry)),
                            QString::fromStdString(entry.name));
}

// ---- settings remembered between starts ----

void MainDialog::LoadSettings() {
    const auto settings = OpenSettings(options_.settings_file);
    const QString port = settings->value(QStringLiteral("port")).toString();
    if (!port.isEmpty()) {
        const int at = port_list_->findData(port);
        if (at >= 0)
            port_list_->setCurrentIndex(at);
        else
            port_list_->setEditText(port);
    }
    const int choice = settings->value(QStringLiteral("interface"), 0).toInt();
    if (choice >= 0 && choice < interface_list_->count()) interface_list_->setCurrentIndex(choice);
    const int device = settings->value(QStringLiteral("device"), 0).toInt();
    if (device >= 0 && device < device_list_->count()) device_list_->setCurrentIndex(device);
    turbo_->setChecked(settings->value(QStringLiteral("turbo"), false).toBool());
    bootcore_->setChecked(settings->value(QStringLiteral("bootcore"), false).toBool());
    const QStringList files = settings->value(QStringLiteral("files")).toStringList();
    file_list_->clear();
    file_list_->addItems(files);
}

void MainDialog::SaveSettings() {
    const auto settings = OpenSettings(options_.settings_file);
    const int position = port_list_->currentIndex();
    const bool typed = position < 0 || port_list_->currentText() != port_list_->itemText(position);
    settings->setValue(QStringLiteral("port"), typed ? port_list_->currentText()
                                                     : port_list_->itemData(position).toString());
    settings->setValue(QStringLiteral("interface"), interface_list_->currentIndex());
    settings->setValue(QStringLiteral("device"), device_list_->currentIndex());
    settings->setValue(QStringLiteral("turbo"), turbo_->isChecked());
    settings->setValue(QStringLiteral("bootcore"), bootcore_->isChecked());
    QStringList files;
    for (int row = 0; row < file_list_->count(); ++row) files << file_list_->item(row)->text();
    settings->setValue(QStringLiteral("files"), files);
}

void MainDialog::FillDeviceList() {
    device_list_->clear();
    for (const std::string& name : frontend::ReadFlashDeviceNames(config_ini_.toStdString()))
        device_list_->addItem(QString::fromStdString(name));
    if (device_list_->count() > 0) device_list_->setCurrentIndex(0);
}

void MainDialog::ShowOwnedMessage(const QString& text, const QString& caption) {
    Presenter()(this, text, caption, nullptr);
}

// ---- the option check boxes and the file list ----

void MainDialog::OnTurbo(bool checked) {
    turbo_label_->setText(QString::fromLatin1(TurboLabel(checked)));
}

void MainDialog::OnBootcore(bool checked) {
    mode_label_->setText(QString::fromLatin1(ModeLabel(checked)));
}

void MainDialog::OnBrowse() {
    const QString chosen = Chooser()(this, chooser_path_);
    if (chosen.isEmpty()) return;
    chooser_path_ = chosen;
    path_field_->setText(chosen);
}

void MainDialog::OnFile() {
    const QString chosen = Chooser()(this, chooser_path_);
    if (chosen.isEmpty()) return;
    chooser_path_ = chosen;
    file_list_->addItem(chosen);
}

void MainDialog::OnRemove() {
    const QList<QListWidgetItem*> selected = file_list_->selectedItems();
    if (selected.isEmpty()) return;
    delete file_list_->takeItem(file_list_->row(selected.first()));
}

void MainDialog::OnClear() {
    file_list_->clear();
}

void MainDialog::OnAbout() {
    AboutDialog about(this);
    about.exec();
}

void MainDialog::OnSaveLog() {
    const QString path = LogChooser()(this, log_path_);
    if (path.isEmpty()) return;
    log_path_ = path;
    QSaveFile file(path);
    QByteArray text = log_->toPlainText().toLocal8Bit();
    if (!text.endsWith('\n')) text += '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        ShowOwnedMessage(
            QStringLiteral("Saving the log to %1 failed: %2").arg(path, file.errorString()),
            QStringLiteral("Save log"));
    }
}

// ---- runs ----

void MainDialog::SetRunControlsEnabled(bool enabled) {
    for (int id : ctl::kRunControls) {
        if (QWidget* control = Control(id)) control->setEnabled(enabled);
    }
}

void MainDialog::OnGo() {
    block_count_ = 0;
    lamp_->SetColour(kWhite);
    result_->clear();

    if (const auto refusal = KernelRefusal(KernelLoaded(), kernel_, options_.kernel_file)) {
        ShowOwnedMessage(QString::fromStdString(refusal->text),
                         QString::fromStdString(refusal->caption));
        return;
    }

    poll_timer_.start();

    if (file_list_->count() == 0) {
        const DialogMessage warning = EmptyListWarning();
        ShowOwnedMessage(QString::fromStdString(warning.text),
                         QString::fromStdString(warning.caption));
        return;
    }

    std::vector<std::string> files;
    for (int row = 0; row < file_list_->count(); ++row)
        files.push_back(file_list_->item(row)->text().toStdString());

    const int position = port_list_->currentIndex();
    const QString entry = position >= 0 ? port_list_->itemText(position) : QString();
    const QString entry_name =
        position >= 0 ? port_list_->itemData(position).toString() : QString();
    std::string port_error;
    const auto port = ResolvePortName(position, entry.toStdString(), entry_name.toStdString(),
                                      port_list_->currentText().toStdString(), &port_error);
    if (!port) {
        ShowOwnedMessage(QString::fromStdString(port_error), QStringLiteral("Warning"));
        return;
    }

    ReapFinishedWorker();
    frontend::OperatorJob job = frontend::MakeOperatorJob(
        std::move(files), *port, turbo_->isChecked(), bootcore_->isChecked(),
        interface_list_->currentIndex(), device_list_->currentIndex());
    last_job_ = job;
    SaveSettings();

    // Times of an earlier run would read as this one's.
    convert_time_->setText(QStringLiteral("(0.00s)"));
    download_time_->setText(QStringLiteral("(0.00s)"));
    // The run's record in the log starts on a line of its own.
    AppendLog(QString::fromStdString(
                  frontend::RunSeparator(frontend::NowDateTime(), port->data(), job.paths)) +
              QLatin1Char('\n'));
    clock_.Start(frontend::TickNow());
    UpdateRunLabels(false);

    kernel_.dl_ClearStop();
    current_run_ = ++run_counter_;
    auto channel = std::make_shared<RunChannel>(this, this, current_run_);
    worker_ = std::make_unique<Worker>();
    worker_->channel = channel;
    worker_->thread = std::thread(
        [kernel = kernel_, job = std::move(job), channel] { RunDownload(kernel, job, channel); });
    SetRunControlsEnabled(false);
}

void MainDialog::OnAbort() {
    const bool run_under_way = worker_ != nullptr;
    block_count_ = 0;
    ForcedStop();
    EndOfRunReset();
    // A stopped station must not look like a running one; a run that had already failed
    // keeps its failure.
    if (run_under_way && result_->text().isEmpty())
        SetResult(QString::fromLatin1(frontend::kStoppedResult));
}

void MainDialog::ReapFinishedWorker() {
    if (!worker_) return;
    // The previous worker has handed over its last change; it ends at once.
    if (worker_->channel->WaitFinished(kStopWaitMs)) {
        worker_->thread.join();
    } else {
        worker_->channel->Detach();
        worker_->thread.detach();
        worker_abandoned_ = true;
    }
    worker_.reset();
}

void MainDialog::WorkerFinished() {
    ReapFinishedWorker();
}

void MainDialog::ForcedStop() {
    SetThreadStatus(QStringLiteral("Terminate the multi_init_handle thread ..."));
    // Whatever the stopped worker still queues belongs to a run the dialog has left.
    current_run_ = 0;
    if (!worker_) return;
    worker_->channel->RequestStop();
    kernel_.dl_RequestStop();
    if (worker_->channel->WaitFinished(kStopWaitMs)) {
        worker_->thread.join();
    } else {
        // The kernel did not return within the bound: leave the worker to itself. The
        // kernel library stays loaded for it.
        worker_->channel->Detach();
        worker_->thread.detach();
        worker_abandoned_ = true;
        AppendLog(
            QStringLiteral("-- The download worker did not stop within 10 s and was "
                           "abandoned.\n"));
    }
    worker_.reset();
}

// ---- the worker's changes ----

void MainDialog::SetThreadStatus(const QString& text) {
    thread_status_->setText(text);
}

void MainDialog::SetAbortEnabled(bool enabled) {
    abort_->setEnabled(enabled);
}

void MainDialog::SetConvertTime(const QString& text) {
    convert_time_->setText(text);
}

void MainDialog::SetDownloadTime(const QString& text) {
    download_time_->setText(text);
}

void MainDialog::SetBlockCount(int count) {
    block_count_ = count;
    // A range of 0..0 would turn the bar into a busy indicator; an empty image shows an
    // empty bar instead.
    progress_->setRange(0, std::max(count, 1));
}

void MainDialog::SetRunning(bool running) {
    running_ = running;
}

void MainDialog::SetLamp(Rgb colour) {
    lamp_->SetColour(colour);
}

void MainDialog::SetResult(const QString& text) {
    result_->setText(text);
    result_->setStyleSheet(ResultStyle(text));
}

void MainDialog::StopPollTimer() {
    poll_timer_.stop();
}

void MainDialog::EndOfRunReset() {
    poll_timer_.stop();
    block_count_ = 0;
    progress_->setValue(progress_->minimum());
    SetRunControlsEnabled(true);
    // A run stopped in the middle of a conversion must not leave Abort disabled.
    abort_->setEnabled(true);
    thread_status_->setText(QStringLiteral("Ready"));
    dl_status_->setText(QStringLiteral("Ready"));
    running_ = false;
    UpdateRunLabels(true);
}

void MainDialog::UpdateRunLabels(bool ended) {
    if (!clock_.Started()) return;
    const int progress =
        KernelLoaded() && kernel_.ReportProgress ? kernel_.ReportProgress() : BORVANE_PROGRESS_IDLE;
    const bool passed = result_->text().startsWith(QLatin1String("PASS"));
    const RunLabelTexts texts = RunLabels(clock_, frontend::TickNow(), ended, passed, progress);
    run_position_->setText(QString::fromStdString(texts.position));
    run_elapsed_->setText(QString::fromStdString(texts.elapsed));
    run_left_->setText(QString::fromStdString(texts.left));
}

void MainDialog::AppendLog(const QString& text) {
    QString plain = QString::fromStdString(star_break_.Feed(text.toStdString()));
    plain.remove(QLatin1Char('\r'));
    // The pane follows the log unless the person has scrolled away from where it was
    // last put (the scroll range follows the text only once laid out, so "at the
    // maximum" alone would let go after the first long piece).
    QScrollBar* bar = log_->verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum() || bar->value() == log_follow_value_;
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain);
    // The scroll range follows the text only once laid out: follow the end through the
    // cursor instead.
    if (at_end) {
        log_->moveCursor(QTextCursor::End);
        log_->ensureCursorVisible();
        log_follow_value_ = bar->value();
    }
}

void MainDialog::ShowWorkerMessage(const QString& text, const QString& caption,
                                   std::function<void()> dismissed) {
    Presenter()(nullptr, text, caption, std::move(dismissed));
}

// ---- the status display ----

void MainDialog::PollTick() {
    if (!KernelLoaded() || kernel_.ReportProgress == nullptr) return;
    const TickView view = ProgressTick(kernel_.ReportProgress(), block_count_);
    if (view.bar == TickView::Bar::kPosition)
        progress_->setValue(std::clamp(view.position, progress_->minimum(), progress_->maximum()));
    else if (view.bar == TickView::Bar::kRangeStart)
        progress_->setValue(progress_->minimum());
    if (view.line == ctl::kThreadStatus)
        thread_status_->setText(QString::fromStdString(view.text));
    else if (view.line == ctl::kDlStatus)
        dl_status_->setText(QString::fromStdString(view.text));

    if (running_) {
        if (const auto colour = BlinkTick(blink_counter_)) lamp_->SetColour(*colour);
    }
    if (worker_) UpdateRunLabels(false);
}

// ---- closing ----

void MainDialog::Shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    if (worker_) ForcedStop();
    poll_timer_.stop();
    if (KernelLoaded()) SaveSettings();
    if (KernelLoaded() && !worker_abandoned_) {
        RemoveHostHooks(kernel_);
        frontend::UnloadKernel(kernel_);
    }
}

bool MainDialog::ConfirmCloseDuringRun() {
    if (!worker_) return true;
    return Confirm()(this,
                     QStringLiteral("A download is under way. Closing now stops it and leaves the "
                                    "handset half programmed. Close anyway?"),
                     QStringLiteral("Close Kestrin"));
}

void MainDialog::reject() {
    if (!ConfirmCloseDuringRun()) return;
    Shutdown();
    done(2);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (!shut_down_ && !ConfirmCloseDuringRun()) {
        event->ignore();
        return;
    }
    Shutdown();
    setResult(0);
    event->accept();
}

}  // namespace kestrin

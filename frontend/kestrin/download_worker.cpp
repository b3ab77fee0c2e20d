#include "download_worker.h"

#include <QMetaObject>
#include <QStringList>

#include "operator_texts.h"
#include "run_texts.h"
#include "run_record.h"

#include <chrono>
#include <cstdio>

namespace kestrin {

namespace {

// The run whose worker is the current thread; the kernel's hooks find it here.
thread_local RunChannel* t_channel = nullptr;

// The kernel's start directory; written only while no operation runs (InstallHostHooks).
std::string g_start_directory;

void OnKernelMessage(const char* text, const char* caption, void*) {
    if (t_channel != nullptr) {
        const std::string shown = frontend::ExplainKernelMessage(text, caption, g_start_directory);
        t_channel->ShowAndWait(QString::fromLocal8Bit(shown.c_str()),
                               QString::fromLocal8Bit(caption));
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void OnKernelLog(const char* text, void*) {
    if (t_channel != nullptr) {
        t_channel->PostLog(QString::fromLocal8Bit(text));
        return;
    }
    std::fputs(text, stderr);
}

}  // namespace

RunChannel::RunChannel(QObject* context, WorkerView* view, uint64_t run)
    : context_(context), view_(view), run_(run) {}

void RunChannel::Post(std::function<void(WorkerView&)> fn) {
    std::lock_guard lock(mutex_);
    if (detached_ || context_.isNull()) return;
    WorkerView* view = view_;
    const uint64_t run = run_;
    // The dialog clears context_ under this lock before it goes away, so the context is
    // alive here; Qt drops the queued call if it is destroyed before delivery.
    QMetaObject::invokeMethod(
        context_.data(),
        [view, run, fn = std::move(fn)] {
            if (view->CurrentRun() == run) fn(*view);
        },
        Qt::QueuedConnection);
}

void RunChannel::PostLog(const QString& text) {
    std::lock_guard lock(mutex_);
    if (detached_ || context_.isNull()) return;
    WorkerView* view = view_;
    QMetaObject::invokeMethod(
        context_.data(), [view, text] { view->AppendLog(text); }, Qt::QueuedConnection);
}

void RunChannel::ShowAndWait(const QString& text, const QString& caption) {
    std::unique_lock lock(mutex_);
    if (stop_ || detached_ || context_.isNull()) return;
    const uint64_t token = ++message_token_;
    message_open_ = true;
    std::weak_ptr<RunChannel> self = weak_from_this();
    auto dismissed = [self, token] {
        if (auto channel = self.lock()) channel->Dismiss(token);
    };
    WorkerView* view = view_;
    const uint64_t run = run_;
    QMetaObject::invokeMethod(
        context_.data(),
        [view, run, text, caption, dismissed] {
            // A box for a run the dialog has left would wait for nobody.
            if (view->CurrentRun() != run) {
                dismissed();
                return;
            }
            view->ShowWorkerMessage(text, caption, dismissed);
        },
        Qt::QueuedConnection);
    changed_.wait(lock, [this, token] {
        return stop_ || detached_ || !message_open_ || message_token_ != token;
    });
    message_open_ = false;
}

void RunChannel::Dismiss(uint64_t token) {
    std::lock_guard lock(mutex_);
    if (token == message_token_) message_open_ = false;
    changed_.notify_all();
}

void RunChannel::RequestStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
}

void RunChannel::Detach() {
    std::lock_guard lock(mutex_);
    detached_ = true;
    context_.clear();
    changed_.notify_all();
}

void RunChannel::MarkFinished(int exit_code) {
    std::lock_guard lock(mutex_);
    exit_code_ = exit_code;
    finished_ = true;
    changed_.notify_all();
}

bool RunChannel::WaitFinished(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return finished_; });
}

QString MissingRunOperations(const frontend::KernelBinding& k) {
    QStringList missing;
    for (const char* name : frontend::MissingOperatorRunOperations(k)) missing << name;
    return missing.join(", ");
}

void InstallHostHooks(const frontend::KernelBinding& kernel, const std::string& start_directory) {
    g_start_directory = start_directory;
    if (kernel.dl_SetHostHooks) kernel.dl_SetHostHooks(OnKernelMessage, OnKernelLog, nullptr);
}

void RemoveHostHooks(const frontend::KernelBinding& kernel) {
    if (kernel.dl_SetHostHooks) kernel.dl_SetHostHooks(nullptr, nullptr, nullptr);
}

namespace {

// The operator run's events, queued to the dialog; the endings that show a message wait
// on this thread until the person has dismissed it.
class RunView : public frontend::OperatorRunObserver {
public:
    RunView(const frontend::KernelBinding& kernel, RunChannel& channel)
        : k_(kernel), ch_(channel) {}

    bool StopRequested() override { return ch_.StopRequested(); }

    void Planned(const std::vector<uint64_t>& data_bytes) override {
        ch_.Post([data_bytes](WorkerView& v) { v.Clock().Planned(data_bytes); });
    }

    void StatusText(const std::string& text) override {
        const QString line = QString::fromStdString(text);
        ch_.Post([line](WorkerView& v) { v.SetThreadStatus(line); });
    }

    void Linked() override {
        ch_.Post([](WorkerView& v) { v.SetRunning(true); });
    }

    // A conversion reads local files and has no wait a stop could end, so Abort is not
    // offered while it runs.
    void ConvertStarting(int file) override {
        const uint32_t tick = frontend::TickNow();
        ch_.Post([file, tick](WorkerView& v) {
            v.Clock().FileStarted(file, tick);
            v.SetAbortEnabled(false);
        });
    }
    void ConvertEnded(int) override {
        ch_.Post([](WorkerView& v) { v.SetAbortEnabled(true); });
    }

    void Converted(int file, int blocks, double seconds) override {
        const QString time = QString::fromStdString(ElapsedText(seconds));
        ch_.Post([time](WorkerView& v) { v.SetConvertTime(time); });
        ch_.Post([file, blocks](WorkerView& v) {
            v.SetBlockCount(blocks);
            v.Clock().FileBlocks(file, blocks);
        });
    }

    void Checked(int file, int result, double seconds) override {
        if (result != 0) return;
        const QString time = QString::fromStdString(ElapsedText(seconds));
        ch_.Post([time, file](WorkerView& v) {
            v.SetDownloadTime(time);
            v.Clock().FileDone(file);
        });
    }

    void Ended(const frontend::OperatorRunResult& r) override {
        using Kind = frontend::OperatorRunResult::Kind;
        using frontend::RunStep;
        switch (r.kind) {
            case Kind::kPassed:
                // The running flag goes first so that no blink tick paints over the green.
                ch_.Post([](WorkerView& v) {
                    v.SetRunning(false);
                    v.SetLamp(kGreen);
                    v.SetResult(QStringLiteral("PASS!"));
                    v.EndOfRunReset();
                });
                exit_code_ = 0;
                return;
            case Kind::kStopped: return;
            case Kind::kMismatch: {
                const QString text = QString::fromStdString(VerifyFailedText(r.file, r.check));
                ch_.Post([text](WorkerView& v) {
                    v.EndOfRunReset();
                    v.SetLamp(kRed);
                    v.SetResult(text);
                    v.AppendLog(QStringLiteral("-- ") + text + QLatin1Char('\n'));
                });
                return;
            }
            case Kind::kFailed: break;
        }
        // The end shows in the result label at once, also while its box is open.
        const QString result = QString::fromStdString(frontend::FailedResultText(r.status));
        const char* caption = r.step == RunStep::kErase ? "Erase flash Error" : "Error Status";
        std::string text = ErrorText(r.status);
        // A file refused before the link: the box names it, and so does the log, which
        // has no kernel line for it.
        if (r.step == RunStep::kPreflight) text += r.detail;
        QString logged = QStringLiteral("-- ") + result + QLatin1Char('\n');
        if (r.step == RunStep::kPreflight)
            logged += QStringLiteral("-- ") + QString::fromStdString(r.detail).trimmed() +
                      QLatin1Char('\n');
        ch_.Post([result, logged](WorkerView& v) {
            v.SetResult(result);
            v.AppendLog(logged);
        });
        ch_.ShowAndWait(QString::fromStdString(text), QString::fromLatin1(caption));
        // A stop while the message was open: the kernel's release still runs here, on the
        // worker, before the worker ends.
        if (ch_.StopRequested()) {
            k_.dl_Exit();
            return;
        }
        if (r.step == RunStep::kLink) {
            ch_.Post([](WorkerView& v) {
                v.SetThreadStatus(QStringLiteral("Terminate thread_Multi_Init thread ..."));
                v.StopPollTimer();
                v.EndOfRunReset();
            });
        } else {
            ch_.Post([](WorkerView& v) { v.EndOfRunReset(); });
        }
    }

    int ExitCode() const { return exit_code_; }

private:
    const frontend::KernelBinding& k_;
    RunChannel& ch_;
    int exit_code_ = 1;
};

}  // namespace

void RunDownload(const frontend::KernelBinding& kernel, const frontend::OperatorJob& job,
                 const std::shared_ptr<RunChannel>& channel) {
    t_channel = channel.get();
    RunView view(kernel, *channel);
    // Every run goes into the start directory's station record, as borvane's do.
    records::RecordingObserver recorded(kernel, job, view, "kestrin " KESTRIN_VERSION);
    frontend::RunOperatorDownload(kernel, job, recorded);
    const int exit_code = view.ExitCode();
    t_channel = nullptr;
    channel->MarkFinished(exit_code);
    channel->Post([](WorkerView& v) { v.WorkerFinished(); });
}

}  // namespace kestrin

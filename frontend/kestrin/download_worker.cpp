#include "download_worker.h"

#include <QMetaObject>
#include <QStringList>

#include <chrono>
#include <cstdio>

namespace kestrin {

namespace {

// The run whose worker is the current thread; the kernel's hooks find it here.
thread_local RunChannel* t_channel = nullptr;

uint32_t TickNow() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void OnKernelMessage(const char* text, const char* caption, void*) {
    if (t_channel != nullptr) {
        t_channel->ShowAndWait(QString::fromLocal8Bit(text), QString::fromLocal8Bit(caption));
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
    auto need = [&missing](const void* fn, const char* name) {
        if (fn == nullptr) missing << name;
    };
    need(reinterpret_cast<const void*>(k.dl_Exit), "dl_Exit");
    need(reinterpret_cast<const void*>(k.ReportProgress), "ReportProgress");
    need(reinterpret_cast<const void*>(k.ReportNumOfMotBlock), "ReportNumOfMotBlock");
    need(reinterpret_cast<const void*>(k.MultiFile_InitRs232), "MultiFile_InitRs232");
    need(reinterpret_cast<const void*>(k.MultiFile_InitJtag), "MultiFile_InitJtag");
    need(reinterpret_cast<const void*>(k.MultiFile_Convert), "MultiFile_Convert");
    need(reinterpret_cast<const void*>(k.MultiFile_Erase), "MultiFile_Erase");
    need(reinterpret_cast<const void*>(k.MultiFile_Dl), "MultiFile_Dl");
    need(reinterpret_cast<const void*>(k.MultiFile_FactoryCheck), "MultiFile_FactoryCheck");
    need(reinterpret_cast<const void*>(k.MultiFile_End), "MultiFile_End");
    need(reinterpret_cast<const void*>(k.dl_RequestStop), "dl_RequestStop");
    need(reinterpret_cast<const void*>(k.dl_ClearStop), "dl_ClearStop");
    return missing.join(", ");
}

void InstallHostHooks(const frontend::KernelBinding& kernel) {
    if (kernel.dl_SetHostHooks) kernel.dl_SetHostHooks(OnKernelMessage, OnKernelLog, nullptr);
}

void RemoveHostHooks(const frontend::KernelBinding& kernel) {
    if (kernel.dl_SetHostHooks) kernel.dl_SetHostHooks(nullptr, nullptr, nullptr);
}

namespace {

class Run {
public:
    Run(const frontend::KernelBinding& kernel, const DownloadJob& job,
        const std::shared_ptr<RunChannel>& channel)
        : k_(kernel), job_(job), ch_(*channel) {}

    int Execute() {
        Status(QStringLiteral("Wait for target ready ..."));
        int rc = 0;
        if (job_.interface_choice == 0)
            rc = k_.MultiFile_InitRs232(job_.port.data(), job_.baud, job_.turbo,
                                        job_.device_index);
        else if (job_.interface_choice == 1)
            rc = k_.MultiFile_InitJtag(job_.port.data(), job_.baud, job_.turbo,
                                       job_.device_index);
        if (ch_.StopRequested()) return StopRoutine();
        if (rc != 0) return InitialisationEnding(rc);

        ch_.Post([](WorkerView& v) { v.SetRunning(true); });
        for (std::size_t i = 0; i < job_.paths.size(); ++i) {
            const int file = static_cast<int>(i);
            const std::string& path = job_.paths[i];
            Status(QString::asprintf("Converting the Mot File [%d] ...", file));
            uint32_t start = TickNow();
            // A conversion reads local files and has no wait a stop could end, so Abort is
            // not offered while it runs.
            ch_.Post([](WorkerView& v) { v.SetAbortEnabled(false); });
            rc = k_.MultiFile_Convert(path.c_str(), job_.all_mode);
            ch_.Post([](WorkerView& v) { v.SetAbortEnabled(true); });
            if (ch_.StopRequested()) return StopRoutine();
            if (rc != 0) return ErrorEnding(rc, "Error Status");
            const QString convert_time = QString::fromStdString(ElapsedText(start, TickNow()));
            ch_.Post([convert_time](WorkerView& v) { v.SetConvertTime(convert_time); });

            const int blocks = k_.ReportNumOfMotBlock();
            ch_.Post([blocks](WorkerView& v) { v.SetBlockCount(blocks); });

            Status(QString::asprintf("Erase the File[%d] Region...", file));
            if (NeedsErase(path)) {
                rc = k_.MultiFile_Erase(0, 0, 0);
                if (ch_.StopRequested()) return StopRoutine();
                if (rc != 0) return ErrorEnding(rc, "Erase flash Error");
            }

            Status(QString::asprintf("Downloading the Mot File [%d] ...", file));
            start = TickNow();
            rc = k_.MultiFile_Dl(path.c_str());
            if (ch_.StopRequested()) return StopRoutine();
            if (rc != 0) return ErrorEnding(rc, "Error Status");

            const int check = k_.MultiFile_FactoryCheck();
            if (ch_.StopRequested()) return StopRoutine();
            // A negative result is a Status code (the handset could not be read), not
            // a block number: it is reported as the failure it is.
            if (check < 0) return ErrorEnding(check, "Error Status");
            if (check > 0) return VerificationEnding(file, check);
            const QString download_time = QString::fromStdString(ElapsedText(start, TickNow()));
            ch_.Post([download_time](WorkerView& v) { v.SetDownloadTime(download_time); });
        }

        // The running flag goes first so that no blink tick paints over the green.
        ch_.Post([](WorkerView& v) {
            v.SetRunning(false);
            v.SetLamp(kGreen);
            v.SetResult(QStringLiteral("PASS!"));
        });
        k_.MultiFile_End();
        ch_.Post([](WorkerView& v) { v.EndOfRunReset(); });
        return 0;
    }

private:
    void Status(const QString& text) {
        ch_.Post([text](WorkerView& v) { v.SetThreadStatus(text); });
    }

    // The stop request ended the kernel's waits; the kernel's release still runs here,
    // on the worker, before the worker ends.
    int StopRoutine() {
        k_.dl_Exit();
        return 1;
    }

    int InitialisationEnding(int rc) {
        ch_.ShowAndWait(QString::fromStdString(ErrorText(rc)), QStringLiteral("Error Status"));
        if (ch_.StopRequested()) return StopRoutine();
        ch_.Post([](WorkerView& v) {
            v.SetThreadStatus(QStringLiteral("Terminate thread_Multi_Init thread ..."));
            v.StopPollTimer();
            v.EndOfRunReset();
        });
        return 1;
    }

    int ErrorEnding(int rc, const char* caption) {
        ch_.ShowAndWait(QString::fromStdString(ErrorText(rc)), QString::fromLatin1(caption));
        if (ch_.StopRequested()) return StopRoutine();
        ch_.Post([](WorkerView& v) { v.EndOfRunReset(); });
        return 1;
    }

    int VerificationEnding(int file, int result) {
        const QString text = QString::fromStdString(VerifyFailedText(file, result));
        ch_.Post([text](WorkerView& v) {
            v.EndOfRunReset();
            v.SetLamp(kRed);
            v.SetResult(text);
        });
        return 1;
    }

    const frontend::KernelBinding& k_;
    const DownloadJob& job_;
    RunChannel& ch_;
};

}  // namespace

void RunDownload(const frontend::KernelBinding& kernel, const DownloadJob& job,
                 const std::shared_ptr<RunChannel>& channel) {
    t_channel = channel.get();
    const int exit_code = Run(kernel, job, channel).Execute();
    t_channel = nullptr;
    channel->MarkFinished(exit_code);
    channel->Post([](WorkerView& v) { v.WorkerFinished(); });
}

}  // namespace kestrin

// The boxes of a run on Win32: each a message box with no owner on a thread of its own,
// so that the dialog stays usable, Abort and Close included, while it is open. Closing
// them (a stop, the dialog letting go of the run) takes them off the screen.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::win32 {

class WorkerBoxes {
public:
    WorkerBoxes() = default;
    ~WorkerBoxes() { CloseAll(); }
    WorkerBoxes(const WorkerBoxes&) = delete;
    WorkerBoxes& operator=(const WorkerBoxes&) = delete;

    // Opens the box and returns at once; dismissed runs, on the box's thread, once it is
    // closed by the person or by CloseAll.
    void Show(const std::string& text, const std::string& caption, std::function<void()> dismissed);
    // Closes every open box (within a poll period) and waits for their threads.
    void CloseAll();
    // How many boxes are open now.
    int Open() const { return open_.load(); }

private:
    std::vector<std::thread> threads_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> open_{0};
};

}  // namespace kestrin::win32

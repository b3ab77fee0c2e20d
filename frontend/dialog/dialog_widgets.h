// What the dialog controller asks of a toolkit: its controls addressed by number
// (controls.h), the poll timer, the boxes and the file chooser. The Qt dialog and the
// Win32 dialog each implement it over their own widgets; the controller decides what
// they show and when.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialog_run.h"
#include "lamp_blink.h"

namespace kestrin {

class DialogWidgets {
public:
    virtual ~DialogWidgets() = default;

    // The text of a label, field or button; for a combo box the text its field shows
    // (an entry's, or what was typed). Setting a combo box's text types it.
    virtual std::string Text(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;

    // The entries of a list or combo box, in order.
    virtual std::vector<std::string> Items(int id) const = 0;
    virtual void SetItems(int id, const std::vector<std::string>& items) = 0;
    virtual void AddItem(int id, const std::string& item) = 0;
    virtual void RemoveItem(int id, int index) = 0;
    // The selected entry's index, or -1; Select(-1) selects nothing.
    virtual int Selection(int id) const = 0;
    virtual void Select(int id, int index) = 0;

    // A check box; setting it is not a click.
    virtual bool Checked(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    virtual void Enable(int id, bool enabled) = 0;

    // The progress bar: its range is 0..maximum (at least 1); a position outside it is
    // held to it.
    virtual void SetProgressRange(int maximum) = 0;
    virtual void SetProgress(int position) = 0;

    // The lamp; an unbound lamp (no kernel) is not drawn.
    virtual void SetLamp(Rgb colour) = 0;
    virtual void SetLampBound(bool bound) = 0;
    // The result label in the tone of its text.
    virtual void SetResult(const std::string& text, ResultTone tone) = 0;

    // Adds a piece of the log to the log pane (lines end in "\n"); the pane follows its
    // end unless the person has scrolled away. The pane's whole text.
    virtual void AppendLog(const std::string& text) = 0;
    virtual std::string LogText() const = 0;
    // Writes the log pane's text to path in place of any file there; empty on success,
    // else why not.
    virtual std::string WriteLog(const std::string& path) const = 0;

    // The 50 ms status display tick (DialogController::PollTick).
    virtual void StartPollTimer() = 0;
    virtual void StopPollTimer() = 0;

    // A box owned by the dialog.
    virtual void ShowBox(const std::string& text, const std::string& caption) = 0;
    // A box of a run: no owner, the dialog stays usable; dismissed runs once the person
    // has closed it (on any thread). CloseWorkerBoxes takes down the boxes still open
    // where the toolkit ends them with their run.
    virtual void ShowWorkerBox(const std::string& text, const std::string& caption,
                               std::function<void()> dismissed) = 0;
    virtual void CloseWorkerBoxes() = 0;
    // A yes-or-no question owned by the dialog (yes: true).
    virtual bool Ask(const std::string& text, const std::string& caption) = 0;
    // An existing file to open (save false) or where to save the log (save true); last
    // is the previous choice. Empty when cancelled.
    virtual std::string ChooseFile(const std::string& last, bool save) = 0;
    // Existing files to open, several at once where the toolkit's chooser allows it, in
    // the order chosen. Empty when cancelled.
    virtual std::vector<std::string> ChooseFiles(const std::string& last) {
        std::string one = ChooseFile(last, false);
        if (one.empty()) return {};
        return {std::move(one)};
    }
    virtual void ShowAbout() = 0;

    // From any thread: have DialogController::WorkerWoke(run) run on the dialog's thread
    // soon; dropped when the dialog is gone.
    virtual void WakeDialog(uint64_t run) = 0;
};

}  // namespace kestrin

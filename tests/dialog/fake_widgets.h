// The dialog controller's tests' stand-ins for a toolkit: controls as plain records and
// the remembered choices in memory. The kernel is never faked: the tests load the built
// library by file name, as the dialogs do.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controls.h"
#include "dialog_settings.h"
#include "dialog_widgets.h"

namespace kestrin::testing {

// Holds a box's text and caption as it was shown; the lists of these keep the order in which boxes
// opened.
struct Box {
    std::string text;
    std::string caption;
};

// Controls as plain records. A combo box's text is its selected entry's unless typed.
class FakeWidgets : public DialogWidgets {
public:
    // Holds the state of one control id. A write through c[id] creates the control with these
    // defaults, and reads go through At, so reading never creates one.
    struct Control {
        std::string text;
        std::vector<std::string> items;
        int selection = -1;
        bool checked = false;
        bool enabled = true;
    };
    std::map<int, Control> c;
    int progress_max = 100;
    int progress = 0;
    // A fresh dialog's lamp is white, and Reset sets it back to white.
    Rgb lamp = kWhite;
    bool lamp_bound = false;
    ResultTone tone = ResultTone::kNone;
    std::string log;
    bool timer = false;
    std::vector<Box> boxes;         // the dialog's own
    std::vector<Box> worker_boxes;  // a run's
    // Holds each worker box's dismissal callback, at the same index as in worker_boxes. A test
    // dismisses box i by calling held[i](); nothing in this class calls them.
    std::vector<std::function<void()>> held;
    int closed_worker_boxes = 0;
    bool answer = true;
    int questions = 0;
    // ChooseFile takes one answer from the front for each call, so a test must queue an answer for
    // every chooser call it expects.
    std::deque<std::string> chooser_answers;
    std::vector<std::string> chooser_lasts;
    std::string write_error;
    // Guards wakes, because WakeDialog is called from the worker's thread while the test's pump
    // swaps the vector out under the same lock.
    std::mutex wake_mutex;
    std::vector<uint64_t> wakes;

    std::string Text(int id) const override { return At(id).text; }
    void SetText(int id, const std::string& text) override { c[id].text = text; }
    std::vector<std::string> Items(int id) const override { return At(id).items; }
    // After SetItems a combo box has no selection and empty text until Select or SetText is
    // called.
    void SetItems(int id, const std::vector<std::string>& items) override {
        c[id].items = items;
        c[id].selection = -1;
        c[id].text.clear();
    }
    void AddItem(int id, const std::string& item) override { c[id].items.push_back(item); }
    // The selection is dropped rather than shifted to follow the removed item, and the text is
    // left unchanged.
    void RemoveItem(int id, int index) override {
        auto& items = c[id].items;
        items.erase(items.begin() + index);
        c[id].selection = -1;
    }
    int Selection(int id) const override { return At(id).selection; }
    // Select copies the chosen item into text, so the text is the selected entry's. An index of -1
    // clears the selection but keeps the text, and an index past the items makes at() throw.
    void Select(int id, int index) override {
        c[id].selection = index;
        if (index >= 0) c[id].text = c[id].items.at(static_cast<std::size_t>(index));
    }
    bool Checked(int id) const override { return At(id).checked; }
    void SetChecked(int id, bool checked) override { c[id].checked = checked; }
    void Enable(int id, bool enabled) override { c[id].enabled = enabled; }
    void SetProgressRange(int maximum) override { progress_max = maximum; }
    // With the default maximum of 100, a position of 150 is stored as 100 and a position of -5 as
    // 0.
    void SetProgress(int position) override { progress = std::clamp(position, 0, progress_max); }
    void SetLamp(Rgb colour) override { lamp = colour; }
    void SetLampBound(bool bound) override { lamp_bound = bound; }
    // The result is stored as the kResult control's text, so Text(ctl::kResult) reads it back.
    void SetResult(const std::string& text, ResultTone t) override {
        c[ctl::kResult].text = text;
        tone = t;
    }
    void AppendLog(const std::string& text) override { log += text; }
    std::string LogText() const override { return log; }
    std::string WriteLog(const std::string&) const override { return write_error; }
    void StartPollTimer() override { timer = true; }
    void StopPollTimer() override { timer = false; }
    void ShowBox(const std::string& text, const std::string& caption) override {
        boxes.push_back({text, caption});
    }
    void ShowWorkerBox(const std::string& text, const std::string& caption,
                       std::function<void()> dismissed) override {
        worker_boxes.push_back({text, caption});
        held.push_back(std::move(dismissed));
    }
    // Only counts the call; the boxes stay in worker_boxes and held.
    void CloseWorkerBoxes() override { ++closed_worker_boxes; }
    bool Ask(const std::string&, const std::string&) override {
        ++questions;
        return answer;
    }
    std::string ChooseFile(const std::string& last, bool) override {
        chooser_lasts.push_back(last);
        std::string next = chooser_answers.front();
        chooser_answers.pop_front();
        return next;
    }
    // Several files as one answer joined by "|".
    std::vector<std::string> ChooseFiles(const std::string& last) override {
        std::string answer = ChooseFile(last, false);
        std::vector<std::string> files;
        // For "a|b", the loop pushes "a", moves at to 2, finds no further bar and pushes "b". "a|"
        // yields "a" and "", and an empty answer yields no files.
        for (std::size_t at = 0; !answer.empty();) {
            const std::size_t bar = answer.find('|', at);
            files.push_back(answer.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        return files;
    }
    void ShowAbout() override {}
    void WakeDialog(uint64_t run) override {
        std::lock_guard lock(wake_mutex);
        wakes.push_back(run);
    }

    // A dialog opened afresh.
    void Reset() {
        // Reset leaves tone, answer, questions, the chooser queues, closed_worker_boxes,
        // write_error and wakes as they were.
        c.clear();
        progress_max = 100;
        progress = 0;
        lamp = kWhite;
        lamp_bound = false;
        log.clear();
        timer = false;
        boxes.clear();
        worker_boxes.clear();
        held.clear();
    }

    // Unknown ids read as one shared default control: empty text, no items, selection -1,
    // unchecked and enabled.
    const Control& At(int id) const {
        static const Control none;
        const auto at = c.find(id);
        return at != c.end() ? at->second : none;
    }
};

// Keeps the remembered choices in three maps keyed by setting name; Flag and SetFlag use the
// number map.
class MemoryStore : public SettingsStore {
public:
    std::map<std::string, std::string> text;
    std::map<std::string, int> number;
    std::map<std::string, std::vector<std::string>> list;
    std::string Text(const char* key) const override { return Get(text, key, std::string()); }
    int Number(const char* key) const override { return Get(number, key, 0); }
    bool Flag(const char* key) const override { return Get(number, key, 0) != 0; }
    std::vector<std::string> List(const char* key) const override {
        return Get(list, key, std::vector<std::string>());
    }
    void SetText(const char* key, const std::string& v) override { text[key] = v; }
    void SetNumber(const char* key, int v) override { number[key] = v; }
    // Because flags are stored as 1 or 0 in the number map, SetFlag(k, true) makes Number(k)
    // return 1.
    void SetFlag(const char* key, bool v) override { number[key] = v ? 1 : 0; }
    void SetList(const char* key, const std::vector<std::string>& v) override { list[key] = v; }
    // Counts each call in saves and reports success.
    bool Save() override { return ++saves > 0; }
    int saves = 0;

private:
    // Returns a copy of the stored value, or the fallback when the key is absent.
    template <class Map, class V>
    static V Get(const Map& map, const char* key, V fallback) {
        const auto at = map.find(key);
        return at != map.end() ? at->second : fallback;
    }
};

}  // namespace kestrin::testing

/*
 * Forwards records the line server has not yet taken. RecordForwarder reads pending records from
 * the records file in batches, turns them into wire JSON and pushes them through the line client,
 * then marks the ones the reply confirms. LineSender runs the forwarder on its own thread, waiting
 * the poll period or a backoff between passes; Wake cuts a poll wait short. State shared between
 * that thread and its callers is guarded by mutex_ and signalled through changed_. LineForwarding
 * checks the address and token, builds both objects, and Finish stops the sender and words the
 * outcome through ForwardingText.
 */
#include "line_forwarding.h"

#include <algorithm>
#include <cctype>

#include "side_file.h"

namespace records {

using nlohmann::json;

namespace {

// A token is a line of text; a file larger than this holds something else.
constexpr std::size_t kTokenFileLimit = 4096;

// An absent value is sent as JSON null rather than left out.
json OrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

json WireRecord(const Record& r) {
    json files = json::array();
    for (const FileEntry& f : r.files) {
        files.push_back({{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}});
    }
    json stamps = json::object();
    // Every stamp name appears in the object, with null where the record has no stamp for it.
    for (std::size_t i = 0; i < kStampNames.size(); ++i) {
        stamps[kStampNames[i]] = OrNull(r.stamps[i]);
    }
    return json{{"run_id", r.run_id},
                // A record from before stations had names carries its host's, the default.
                {"station", r.station.empty() ? r.host : r.station},
                {"port", r.port},
                {"unit", r.unit ? json(*r.unit) : json(nullptr)},
                {"command", r.command},
                {"started", r.started},
                {"ended", r.ended},
                {"host", r.host},
                {"operator", OrNull(r.operator_name)},
                {"profile_hash", OrNull(r.profile_hash)},
                {"files", files},
                {"loader_version", OrNull(r.loader_version)},
                {"stamps", stamps},
                {"flash_id", OrNull(r.flash_id)},
                {"result", r.result},
                {"status", r.status},
                {"status_text", r.status_text},
                {"seconds", r.seconds},
                {"bytes", r.bytes},
                {"tool", r.tool},
                {"notes", r.notes}};
}

bool ReadLineToken(const std::string& path, std::string* token, std::string* error) {
    std::string text, why;
    // The read is limited to kTokenFileLimit bytes. Missing and refused files get their own
    // messages.
    switch (frontend::support::ReadSideFile(path, kTokenFileLimit, &text, &why)) {
        case frontend::support::SideFileRead::kRead: break;
        case frontend::support::SideFileRead::kMissing:
            *error = "the line token file " + path + " does not exist";
            return false;
        case frontend::support::SideFileRead::kRefused:
            *error = "the line token file: " + why;
            return false;
    }
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), space).base();
    // "  abc\n" trims to "abc". For all-whitespace text, first lands at the end and last at the
    // beginning, so the result is empty.
    const std::string trimmed = first < last ? std::string(first, last) : std::string();
    // The token travels in an HTTP header: one line of visible characters.
    const bool one_word =
        !trimmed.empty() &&
        std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (!one_word) {
        *error = "the line token file " + path +
                 " holds no token (one word of visible ASCII characters)";
        return false;
    }
    *token = trimmed;
    return true;
}

RecordForwarder::RecordForwarder(std::string records_file, const std::string& url,
                                 std::string token, line::ClientOptions options)
    : records_file_(std::move(records_file)), client_(url, std::move(token), options) {}

// Returns -1 when counting fails, with error holding why.
long long RecordForwarder::Pending(std::string* error) const {
    Filter filter;
    filter.pending_only = true;
    long long pending = 0;
    *error = CountRecords(records_file_, filter, &pending);
    return error->empty() ? pending : -1;
}

ForwardPass RecordForwarder::ForwardPending(const std::function<bool()>& stop) {
    ForwardPass pass;
    while (!stop()) {
        Filter filter;
        filter.pending_only = true;
        // The records this forwarder will not send again are read too; they are passed over.
        filter.limit = static_cast<int>(line::kMaxBatchRecords + refused_.size());
        std::vector<Record> read;
        const std::string error = ReadRecords(records_file_, filter, &read);
        if (!error.empty()) {
            pass.reached = false;
            pass.problem = error;
            return pass;
        }
        std::vector<Record> batch;
        for (Record& r : read) {
            // refused_ lasts as long as the forwarder, so a refused record is skipped on later
            // passes but stays pending in the file.
            if (refused_.count(r.id) != 0) continue;
            if (r.run_id.empty()) {
                // Written before records had run ids: the server could not tell it apart.
                refused_.insert(r.id);
                ++pass.tally.refused;
                pass.problem = "record " + std::to_string(r.id) + " has no run id";
                continue;
            }
            if (batch.size() < line::kMaxBatchRecords) batch.push_back(std::move(r));
        }
        // An empty batch means nothing sendable is left, and the pass ends as reached.
        if (batch.empty()) return pass;
        // After a successful send the loop reads again, checking stop before each batch.
        if (!Send(batch, &pass)) return pass;
    }
    return pass;
}

bool RecordForwarder::Send(const std::vector<Record>& batch, ForwardPass* pass) {
    json wire = json::array();
    for (const Record& r : batch) wire.push_back(WireRecord(r));
    const line::PushResult result = client_.Push(wire);
    if (result.delivered()) return MarkTaken(result, pass);
    if (result.retry()) {
        // reached is false here, which makes LineSender back off before the next pass.
        pass->reached = false;
        pass->problem = result.reason;
        return false;
    }
    // Refused. A refusal of the station itself (its token) holds for every record; any
    // other is about a record of the batch, which one at a time tells apart.
    const bool about_records = result.http_status == 400 || result.http_status == 403 ||
                               result.http_status == 413 || result.http_status == 422;
    if (!about_records) {
        pass->reached = false;
        pass->problem = result.reason;
        return false;
    }
    // Each record is sent alone. A refused one is recorded and the rest go on; any failure to
    // reach the server ends the split.
    if (batch.size() > 1) {
        for (const Record& r : batch) {
            if (!Send({r}, pass)) return false;
        }
        return true;
    }
    refused_.insert(batch[0].id);
    ++pass->tally.refused;
    pass->problem = "the line server refused record " + batch[0].run_id + ": " + result.reason;
    // The refusal is recorded and the pass goes on to other records.
    return true;
}

bool RecordForwarder::MarkTaken(const line::PushResult& result, ForwardPass* pass) {
    std::vector<std::string> ids;
    // Both taken and already-there ids are marked, so neither is sent again. They are compared in
    // lower case.
    for (const auto* list : {&result.taken, &result.already_there}) {
        for (const std::string& id : *list) ids.push_back(Lower(id));
    }
    if (ids.empty()) {
        // A reply that confirms nothing would have the same batch sent for ever.
        pass->reached = false;
        pass->problem = "the line server's reply names none of the records sent";
        return false;
    }
    const std::string error = records::MarkTaken(records_file_, ids);
    if (!error.empty()) {
        pass->reached = false;
        pass->problem = error;
        return false;
    }
    // The tallies follow the reply's counts, not the batch size.
    pass->tally.taken += result.taken.size();
    pass->tally.already_there += result.already_there.size();
    return true;
}

LineSender::LineSender(std::unique_ptr<RecordForwarder> forwarder, std::chrono::milliseconds poll)
    : forwarder_(std::move(forwarder)), poll_(poll) {
    // The thread starts in the body, after forwarder_ and poll_ are set.
    thread_ = std::thread([this] { Loop(); });
}

LineSender::~LineSender() {
    // With no grace, Stop cancels at once if the loop has not ended.
    if (thread_.joinable()) Stop(std::chrono::milliseconds(0));
}

void LineSender::Wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}

void LineSender::Loop() {
    line::Backoff backoff;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Cleared before the pass, so a Wake that arrives during the pass ends the following poll
        // wait at once.
        woken_ = false;
        lock.unlock();
        // mutex_ is released during the pass, and the stop check takes it only briefly.
        const ForwardPass pass = forwarder_->ForwardPending([this] {
            std::lock_guard stop_lock(mutex_);
            return abandon_;
        });
        lock.lock();
        total_.tally += pass.tally;
        total_.reached = pass.reached;
        // A clean, reached pass leaves the last problem in place.
        if (!pass.problem.empty() || !pass.reached) total_.problem = pass.problem;
        // finishing_ seen after a pass means the final pass has run.
        if (finishing_ || abandon_) break;
        const bool backing_off = !pass.reached;
        std::chrono::milliseconds wait = poll_;
        if (backing_off) {
            wait = backoff.Next();
        } else {
            backoff.Reset();
        }
        // While backing off, a Wake does not cut the wait short; only finishing or abandoning
        // does.
        changed_.wait_for(lock, wait,
                          [&] { return abandon_ || finishing_ || (woken_ && !backing_off); });
        // A station that ends while the server is away does not wait for it.
        if (abandon_ || (finishing_ && backing_off)) break;
    }
    done_ = true;
    changed_.notify_all();
}

ForwardPass LineSender::Stop(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
    // Waits up to grace for the loop to set done_, then abandons it.
    if (!changed_.wait_for(lock, grace, [&] { return done_; })) {
        abandon_ = true;
        changed_.notify_all();
        // A batch may start just after a cancel: cancel until the loop has ended.
        while (!done_) {
            lock.unlock();
            // Called with the lock released, so that Loop can take mutex_ for its stop check and
            // to set done_.
            forwarder_->Cancel();
            lock.lock();
            // Cancel is repeated every 100 ms until the loop ends.
            changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return done_; });
        }
    }
    lock.unlock();
    thread_.join();
    return total_;
}

std::string LineForwarding::UrlProblem(const std::string& url) {
    // A client built with an empty token is valid only when the address parses.
    if (line::LineClient(url, "").valid()) return "";
    if (url.rfind("https://", 0) == 0 && !line::LineClient::kTls) {
        return "this build sends the records over plain HTTP only (it has no TLS): give "
               "http://HOST:PORT";
    }
    return line::LineClient::kTls ? "give http://HOST:PORT or https://HOST:PORT"
                                  : "give http://HOST:PORT";
}

LineForwarding::LineForwarding(std::unique_ptr<LineSender> sender, std::string records_file)
    : sender_(std::move(sender)), records_file_(std::move(records_file)) {}

LineForwarding::~LineForwarding() = default;

void LineForwarding::Wake() {
    sender_->Wake();
}

std::string LineForwarding::Finish(std::chrono::milliseconds grace) {
    // Records still pending are read after the sender has stopped, so the count of those left is
    // final.
    const ForwardPass pass = sender_->Stop(grace);
    Filter filter;
    filter.pending_only = true;
    std::vector<Record> pending;
    const std::string error = ReadRecords(records_file_, filter, &pending);
    if (!error.empty()) return "Line server: " + error;
    return ForwardingText(pass, static_cast<long long>(pending.size()));
}

std::unique_ptr<LineForwarding> LineForwarding::Start(const std::string& records_file,
                                                      const std::string& url,
                                                      const std::string& token_file,
                                                      std::string* error,
                                                      std::chrono::milliseconds poll) {
    const std::string problem = UrlProblem(url);
    if (!problem.empty()) {
        *error = "the address " + url + ": " + problem;
        return nullptr;
    }
    std::string token;
    // ReadLineToken fills error on failure.
    if (!ReadLineToken(token_file, &token, error)) return nullptr;
    auto forwarder = std::make_unique<RecordForwarder>(records_file, url, token);
    return std::unique_ptr<LineForwarding>(
        new LineForwarding(std::make_unique<LineSender>(std::move(forwarder), poll), records_file));
}

std::string ForwardingText(const ForwardPass& pass, long long left) {
    const ForwardTally& t = pass.tally;
    // Returns "" when nothing was sent and nothing is left.
    if (t.taken == 0 && t.already_there == 0 && left <= 0) return "";
    std::string text = "Line server: " + std::to_string(t.taken) + " record" +
                       (t.taken == 1 ? "" : "s") + " taken";
    if (t.already_there > 0) text += ", " + std::to_string(t.already_there) + " already there";
    if (left > 0) {
        text += ", " + std::to_string(left) + " left to send";
        if (!pass.problem.empty()) text += " (" + pass.problem + ")";
        text += "; 'borvane records push' sends them";
    }
    return text + ".";
}

}  // namespace records

// A station's records on their way to the line server. The station record (SQLite) is the
// outbox: every record not yet taken is sent by its run id, in batches, and marked taken
// once the server took it or had it already. The server stores each run id once, so a
// batch sent again after a lost reply, a killed station or a killed server adds nothing.
// A background sender does this beside the runs, so that a flash never waits for the
// network; `borvane records push` does one pass by hand. The borvane tool and the Kestrin
// dialogs forward through the same LineForwarding.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "line_client.h"
#include "station_record.h"

namespace records {

// The record as the line server takes it: every field of the station's record under the
// server's names (the stamps as one object, "operator" for the operator's name); what may
// be unknown is null. The local id and whether it was taken stay on the station.
nlohmann::json WireRecord(const Record& record);

// The station's token from a token file (a small regular file; surrounding white space
// and line ends are not part of it). False with *error naming the file, never its content.
bool ReadLineToken(const std::string& path, std::string* token, std::string* error);

struct ForwardTally {
    std::size_t taken = 0;          // the server stored them now
    std::size_t already_there = 0;  // the server had them from before
    std::size_t refused = 0;        // the server refused the records themselves

    ForwardTally& operator+=(const ForwardTally& other) {
        taken += other.taken;
        already_there += other.already_there;
        refused += other.refused;
        return *this;
    }
};

struct ForwardPass {
    ForwardTally tally;
    // false: the server or the network failed, or refused the station as a whole (its
    // token): the records wait, and the next pass comes after a back-off.
    bool reached = true;
    std::string problem;  // why the pass ended early, or why the last record was refused
};

// Forwards one station record's pending records through one client. Not for two threads
// at once, but Cancel may come from another.
class RecordForwarder {
public:
    RecordForwarder(std::string records_file, const std::string& url, std::string token,
                    line::ClientOptions options = {});

    // Whether the URL was understood.
    bool valid() const { return client_.valid(); }

    // Sends the pending records in batches of at most line::kMaxBatchRecords until none
    // is left that may be sent, the server cannot be reached, or stop() says so (asked
    // between batches). A batch the server refuses as such is sent again one record at a
    // time, so that one record it will not take holds up no other; such a record stays
    // pending, and this forwarder does not send it again.
    ForwardPass ForwardPending(const std::function<bool()>& stop);

    // How many records are not taken yet; -1 with *error when the record cannot be read.
    long long Pending(std::string* error) const;

    // Breaks off a batch under way (from another thread).
    void Cancel() { client_.Cancel(); }

private:
    // Sends batch (records of the outbox); adds to *pass, marks what the server has.
    // False when the pass must end.
    bool Send(const std::vector<Record>& batch, ForwardPass* pass);
    bool MarkTaken(const line::PushResult& result, ForwardPass* pass);

    std::string records_file_;
    line::LineClient client_;
    std::set<int64_t> refused_;  // local ids the server refused
};

// The background sender: a thread that forwards the backlog at once, then whatever is
// appended (it looks every poll interval, or at once when woken), and waits out a
// back-off while the server or the network is down.
class LineSender {
public:
    explicit LineSender(std::unique_ptr<RecordForwarder> forwarder,
                        std::chrono::milliseconds poll = std::chrono::seconds(2));
    ~LineSender();
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;

    // A record was appended: forward it soon (not while a back-off lasts).
    void Wake();

    // Ends the sender. Unless it is waiting out a back-off, it makes one more pass for
    // what was appended last; a pass still under way after grace is broken off. What was
    // forwarded in all, and the problem of the last pass.
    ForwardPass Stop(std::chrono::milliseconds grace);

private:
    void Loop();

    std::unique_ptr<RecordForwarder> forwarder_;
    const std::chrono::milliseconds poll_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool finishing_ = false;  // one last pass, then end
    bool done_ = false;       // the thread has ended its loop
    bool abandon_ = false;    // end now, between batches too
    ForwardPass total_;
    std::thread thread_;
};

// The end of a station's forwarding in one line ("" when there was nothing to say):
// how many records went, how many are left and why.
std::string ForwardingText(const ForwardPass& pass, long long left);

// A station's forwarding as its front ends use it: a LineSender over one record file,
// started with the server's URL and the token file, woken after each record appended,
// finished with one line for the person.
class LineForwarding {
public:
    // Whether url can be used by this build: "" when it can, else why not (in words for
    // the person, naming the forms it takes).
    static std::string UrlProblem(const std::string& url);

    // Starts forwarding records_file's pending records to url with the token read from
    // token_file; null with *error (naming the file, never the token) when the token or
    // the URL cannot be used.
    static std::unique_ptr<LineForwarding> Start(
        const std::string& records_file, const std::string& url, const std::string& token_file,
        std::string* error, std::chrono::milliseconds poll = std::chrono::seconds(2));
    ~LineForwarding();

    // A record was appended.
    void Wake();

    // Ends the forwarding (see LineSender::Stop) and says in one line what went and what
    // is left; "" when there is nothing to say.
    std::string Finish(std::chrono::milliseconds grace);

private:
    LineForwarding(std::unique_ptr<LineSender> sender, std::string records_file);
    std::unique_ptr<LineSender> sender_;
    std::string records_file_;
};

}  // namespace records

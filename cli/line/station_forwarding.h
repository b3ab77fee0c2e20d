// What the station's front (main) sees of forwarding to the line server: started when
// the options name a server, woken when a record was appended, finished at the end with
// one line for the person. The sender itself is records::LineForwarding, which the
// Kestrin dialogs use too.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "options.h"

namespace records {
class LineForwarding;
}

namespace cli {

class StationForwarding {
public:
    // The forwarding the options ask for (--line URL, --line-token-file FILE), started in
    // the background; null when they name no line server, or with *error when they name
    // one that cannot be used.
    static std::unique_ptr<StationForwarding> Start(const Options& options,
                                                    const std::string& records_file,
                                                    std::string* error);
    ~StationForwarding();

    // A record was appended.
    void Wake();

    // Ends the forwarding (see records::LineSender::Stop) and says in one line what went
    // and what is left; "" when there is nothing to say.
    std::string Finish(std::chrono::milliseconds grace);

private:
    explicit StationForwarding(std::unique_ptr<records::LineForwarding> forwarding);
    std::unique_ptr<records::LineForwarding> forwarding_;
};

}  // namespace cli

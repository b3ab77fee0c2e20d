// The line's summary per station and port over a time window, computed in the database.
#pragma once

#include <nlohmann/json.hpp>

#include "database.h"

namespace line {

// Writes *out: {"since", "until", "groups": [{station, port, handsets, runs, passes, fails,
// first_pass_yield, handsets_per_hour, failures: [{status, status_text, count}],
// last_result, last_ended}]}.
// since and until (either may be missing) bound the runs' start times: since inclusive,
// until exclusive; files (when given, a JSON array such as [{"sha256": ...}]) keeps the
// runs whose files contain it, i.e. one firmware's runs. A handset is told apart by its seed stamp
// when its run read one; a run without it counts as a handset of its own. A run passed when its
// result is PASS or OK; every other result is a failure. first_pass_yield: the share of handsets
// whose first run in the window passed. handsets_per_hour: handsets over the window's hours (both
// ends given) or over the hours from the first start to the last end (null when that is zero).
// failures: the five most frequent Status codes of failed runs with their texts.
// last_result and last_ended: the result of the port's latest run in the window and
// when it ended (UTC). Returns the statement's result, to report a failure.
Result Summarise(Pool& pool, const Param& since, const Param& until, const Param& files,
                 nlohmann::json* out);

}  // namespace line

#include "ops/teardown.h"

#include "borvane.h"
#include "host/host.h"

namespace borvane::ops {

int FailStep(int code, const char* step) {
    // Release first: a caller that reads the log line may already start a new run.
    dl_Exit();
    host::FailureLog("-- error code in %s: %d\r\n", step, code);
    return code;
}

}  // namespace borvane::ops

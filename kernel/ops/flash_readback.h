// Refilling the device buffers from the handset over their current ranges, for the region
// dump and the debug procedure.
#pragma once

namespace borvane::ops {

enum class ReadbackProgress { Count, Leave };

// For each device in order: clears its block marks, fills its buffer with 0xFF, puts the write
// cursor back to the start, then reads its range from the handset in pieces of at most 1024
// bytes (the ranges themselves stay). With Count, DownloadProgress rises by 1 per block's worth
// of pieces. The read time-out is 8192 ms while it runs and 3000 ms afterwards. 0, or
// BORVANE_READ_FAILED at the first failing read: the time-out then stays raised, the failing
// device holds what was read before, later devices are left untouched.
int ReadRangesFromHandset(ReadbackProgress progress);

}  // namespace borvane::ops

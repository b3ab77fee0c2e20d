// The release every exported chain performs when one of its steps fails.
#pragma once

namespace borvane::ops {

// Releases the kernel (dl_Exit), then logs "-- error code in <step>: <code>\r\n" and
// returns code unchanged, so a chain can write `return FailStep(rc, "dl_Init()");`.
// step is the name as the log line shows it, with or without "()".
int FailStep(int code, const char* step);

}  // namespace borvane::ops

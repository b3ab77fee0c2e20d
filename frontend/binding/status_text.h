// The text of a Status code, as the operator sees it, and the failure texts both front
// ends build from it.
#pragma once

#include <string>

namespace frontend::binding {

// The code's text from the Status code table; "Unknow status" for a code without a row.
const char* StatusText(int code);

// "Error: <text> (Code:<code>)", a failure with a Status code.
std::string StatusErrorText(int code);

// "Faided in File[<file>] block 0x<check - 1>", a check of what was programmed that
// returned check (above 0) for the file at that position in download order.
std::string CheckFailedText(int file, int check);

}  // namespace frontend::binding

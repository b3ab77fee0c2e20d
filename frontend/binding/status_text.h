// The text of a Status code, as the operator sees it.
#pragma once

namespace frontend {

// The code's text from the Status code table; "Unknow status" for a code without a row
// (codes -320, -331, -355 and -356 have no text of their own).
const char* StatusText(int code);

}  // namespace frontend

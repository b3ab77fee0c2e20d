// The text of a Status code, as the operator sees it.
#pragma once

namespace frontend {

// The code's text from the Status code table; "Unknow status" for a code without a row.
const char* StatusText(int code);

}  // namespace frontend

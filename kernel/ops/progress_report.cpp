// The two queries a front end polls while a download runs.
#include "borvane.h"
#include "state/kernel_state.h"

extern "C" int ReportProgress(void) { return borvane::Progress(); }

extern "C" int ReportNumOfMotBlock(void) { return dl_GetConvertImgBlock(); }

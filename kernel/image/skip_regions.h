// Skip regions: taking the configured address ranges out of the block plan after a
// conversion, and putting the leading skipped run of device 0 back on request.
#pragma once

namespace borvane::image {

void ApplySkipRegions();
void ReleaseLeadingSkipRun();

}  // namespace borvane::image

#pragma once
// Where the conversion pool's jobs run (CBmpUtil, BmpUtil.h): while any
// holder has the hold (a count), every job runs on its calling thread,
// whatever its size. For work split over several threads side by side,
// which would otherwise take turns for the one pool; the results are the
// pool's (its bands, run one after the other).

namespace pixpool {

void AllOnCallerHold();
void AllOnCallerRelease();

}  // namespace pixpool

// The order of two table cells that frame.cpp and frame_group.cpp share:
// numbers (bool, int, float) with each other, texts with texts, Decimals
// with Decimals; any other pair raises FrameError.
#pragma once

#include "velk/value.h"

namespace velk::detail {

// -1, 0 or 1 as a sorts before, with or after b.
int compareCells(const Value& a, const Value& b);

}  // namespace velk::detail

#pragma once
// The timer seam lives in core/runtime; this header only forwards to it.
#include "core/runtime/DeadlineTimer.h"

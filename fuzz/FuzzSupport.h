#pragma once
// One-time set-up shared by the fuzz targets.
#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"

namespace oxfuzz {

// Switches the logger off, so that lines logged on malformed input neither
// pile up in its queue nor look like leaks to libFuzzer's leak check.
// Call once, from a static initialiser of the target.
inline bool QuietLogging() {
  oxhelper::SetLoggerState(oxhelper::CLogging::kStateOff);
  return true;
}

}  // namespace oxfuzz

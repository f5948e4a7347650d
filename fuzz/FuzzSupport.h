#pragma once
// One-time set-up shared by the fuzz targets.
#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"

namespace oxfuzz {

// Switches the logger off for good, so that lines logged on malformed input
// neither pile up in its queue nor look like leaks to libFuzzer's leak check:
// nothing is queued or written afterwards, whatever the target's code sets
// (suspension, a logging setting that would switch it on again). The level
// stays as it is, so that callers still build the texts they would log.
// Call once, from a static initialiser of the target.
inline bool QuietLogging() {
  oxhelper::CLogging& logger = oxhelper::CLogging::Instance();
  logger.SetLoggerState(oxhelper::CLogging::kStateOff);
  logger.DropLinesFromNowOn();
  return true;
}

}  // namespace oxfuzz

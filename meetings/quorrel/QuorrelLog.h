#pragma once
// The one log routine of the meeting participant manager: a line at a level
// when the logger admits that level.

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

namespace oxclientbase::quorrel {

inline void QuorrelLog(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

}  // namespace oxclientbase::quorrel

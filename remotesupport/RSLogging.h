#pragma once
// The remote-support classes' lines: a line's text is formatted only when
// the log level lets the line through (module lists and commands are long).

#include <boost/format.hpp>

#include "core/runtime/Logging.h"

namespace oxremotesupport {

// Writes make()'s line at `level`; make() is called only when the line is written.
template <typename MakeFormat>
void LogLazily(int level, MakeFormat make) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(make(), level);
}

}  // namespace oxremotesupport

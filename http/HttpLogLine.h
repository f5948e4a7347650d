#pragma once
// The HTTP client's log lines: each is written only when the logger's level
// lets it through, and its text is built only then.

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/format.hpp>

#include <string>

namespace oxhttp::logline {

inline constexpr int kVerbose = 70;
inline constexpr int kWarning = 200;
inline constexpr int kError = 300;

// `line` returns the boost::wformat of the line.
template <class Line>
void At(int level, Line line) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(line(), level);
}

inline void At(int level, const wchar_t* text) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

// A text of the library (an error text, an option's name) for a line.
inline std::wstring Text(const char* text) { return oxhelper::StringToWString(text == nullptr ? "" : text); }

}  // namespace oxhttp::logline

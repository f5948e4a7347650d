// The router-time service's answer as the router clock reads it: the bytes as
// a serialised command, its parameter 1 as text, the text as a date-time.
// Properties: nothing crashes, hangs or reads out of bounds; a parse either
// throws a standard exception or gives a valid date-time whose text form
// reads back to the same time.
#include "fuzz/FuzzSupport.h"
#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "network/startup/OXRouterClock.h"
#include "network/startup/OXRouterClockSubscriptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace oxfuzz::router_time_answer_fuzz {

void CheckRouterTimeText(const std::string& text) {
  boost::posix_time::ptime time;
  try {
    time = oxnetwork::OXRouterClock::ParseRouterTime(text);
  } catch (const std::exception&) {
    return;
  }
  if (time.is_special()) std::abort();
  const std::wstring formatted = oxnetwork::OXRouterClockSubscriptions::FormatRouterTime(time);
  if (oxnetwork::OXRouterClock::ParseRouterTime(oxhelper::WStringToString(formatted)) != time) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  CheckRouterTimeText(std::string(reinterpret_cast<const char*>(data), size));
  oxhelper::BCommand answer;
  if (answer.TryDeserialize(data, size) > 0) {
    CheckRouterTimeText(oxhelper::WString2Utf8(answer.GetParamString(1).second, true));
  }
  return 0;
}

}  // namespace oxfuzz::router_time_answer_fuzz

// The configuration payload of the usage statistics comes from the server: a
// length-prefixed list whose entries are the byte forms of events (each itself
// a length-prefixed list of four texts). The input is decoded both as one
// event and as such a list, as the configuration decodes it.
//
// Checks: decoding throws nothing but CException; an event with an id holds
// four non-empty codes, and its codes, written back into the byte form, decode
// to the same event.

#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "fuzz/FuzzSupport.h"
#include "statistics/StatisticsEvent.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace oxfuzz::statistics_event_fuzz {

namespace {

void CheckEvent(const oxhelper::StatisticsEvent& event) {
  const auto& header = event.GetHeader();
  if (header.size() != 4) __builtin_trap();
  if (event.GetId() == 0) return;
  const std::vector<std::string_view> codes{header.at("N"), header.at("L"), header.at("G"), header.at("E")};
  for (std::string_view code : codes)
    if (code.empty()) __builtin_trap();
  const oxhelper::StatisticsEvent again =
      oxhelper::StatisticsEvent::FromByteArray(oxhelper::ByteArrayHelper::VectorToByteArrayTuple(codes));
  if (again.GetId() != event.GetId() || again.GetHeader() != header) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const oxhelper::ByteArrayTuple bytes = oxhelper::MakeByteArrayTuple(data, size);

  try {
    CheckEvent(oxhelper::StatisticsEvent::FromByteArray(bytes));
  } catch (const oxhelper::CException&) {
  }

  try {
    const auto events = oxhelper::ByteArrayHelper::ByteArrayTupleToVector<oxhelper::StatisticsEvent>(
        bytes, [](const std::uint8_t* entry, std::uint32_t length) {
          return oxhelper::StatisticsEvent::FromByteArray(oxhelper::MakeByteArrayTuple(entry, length));
        });
    for (const auto& event : events.second) CheckEvent(event);
  } catch (const oxhelper::CException&) {
  }
  return 0;
}

}  // namespace oxfuzz::statistics_event_fuzz

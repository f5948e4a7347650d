// The lab's statistics sink (tests/peers/configuration/StatisticsSink.h)
// reads what a device sends to the statistics service: batch commands, their
// event commands and a session's statistics message. The input is taken as a
// session's statistics message and as a batch command.
//
// Checks: the message's reader names each figure (a schema name, "field N"
// or "unreadable" last), reads no more figures than the message has bytes,
// and gives an encoding the product's schema reads whole; every batch is
// answered, and the sink keeps at most its 1000 batches.

#include "fuzz/FuzzSupport.h"
#include "statistics/SessionStatistics.pb.h"
#include "tests/peers/configuration/StatisticsSink.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxfuzz::statistics_sink_fuzz {
namespace {

using oxtest::peers::StatisticsSink;
using oxtest::peers::WireBytesT;

void CheckFigures(const WireBytesT& message) {
  const StatisticsSink::Figures figures = StatisticsSink::ReadSessionStatistics(message);
  if (figures.size() > message.size()) __builtin_trap();
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (figures[i].name.empty()) __builtin_trap();
    if (figures[i].name == "unreadable" && i + 1 != figures.size()) __builtin_trap();
  }
  // What the product's schema writes reads whole, field by field.
  oxstatisticsevents::SessionStatistics parsed;
  if (!parsed.ParseFromArray(message.data(), static_cast<int>(message.size()))) return;
  parsed.mutable_unknown_fields()->clear();
  const std::string written = parsed.SerializeAsString();
  const StatisticsSink::Figures again = StatisticsSink::ReadSessionStatistics(WireBytesT(written.begin(), written.end()));
  for (const StatisticsSink::Figure& figure : again) {
    if (figure.name == "unreadable" || figure.name.rfind("field ", 0) == 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static StatisticsSink sink;
  const WireBytesT bytes(data, data + size);
  CheckFigures(bytes);
  if (!sink.Handle(1000, bytes)) __builtin_trap();
  if (sink.Batches().size() > 1000) __builtin_trap();
  return 0;
}

}  // namespace oxfuzz::statistics_sink_fuzz

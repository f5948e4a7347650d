#pragma once
// The statistics service of the test deployment (ID 28), written from the
// batch's form: a batch is class 35, type 1 {0: list of event commands},
// each event class 35, type 2 {1: header list, 2: the message}, a header
// list holding per entry a 32-bit length and the entry, an entry a 32-bit
// key length, the key, a 32-bit value length and the value (all lengths
// little-endian). Every batch is accepted (answered with class 35, type 2)
// and recorded as the events' keys: "N/L/G/E" from the headers' codes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/wire/WireBCommand.h"

namespace oxtest::peers {

class StatisticsSink {
 public:
  static constexpr std::uint32_t kServiceId = 28;

  struct Batch {
    std::uint32_t sender = 0;
    std::vector<std::string> events;
  };

  // The answer (always one); a batch that does not read is recorded without events.
  std::optional<WireBytesT> Handle(std::uint32_t sender, const WireBytesT& command);
  std::vector<Batch> Batches() const;
  // The line the lab prints for a batch.
  static std::string Line(const Batch& batch);
  // The event key of an event command's header list; empty when it does not read.
  static std::string EventKey(const WireBytesT& headerList);

 private:
  mutable std::mutex m_mutex;
  std::vector<Batch> m_batches;
};

}  // namespace oxtest::peers

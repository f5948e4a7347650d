#pragma once
// The statistics service of the test deployment (ID 28), written from the
// batch's form: a batch is class 35, type 1 {0: list of event commands},
// each event class 35, type 2 {1: header list, 2: the message}, a header
// list holding per entry a 32-bit length and the entry, an entry a 32-bit
// key length, the key, a 32-bit value length and the value (all lengths
// little-endian). Every batch is accepted (answered with class 35, type 2)
// and recorded as the events' keys: "N/L/G/E" from the headers' codes.
//
// The message of a session's statistics event (key "OX/NET/SESS/STAT") is
// read as well, with the sink's own reader of the message's encoding
// (varints, 64- and 32-bit words, length-delimited fields): each field by
// its name in the session statistics' schema with its value, in the order
// of the encoding. A field the schema does not name is "field N"; a
// message that stops reading keeps what was read before and ends with the
// figure "unreadable" (the byte offset where it stopped).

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
  // The key of a session's statistics event.
  static constexpr const char* kSessionStatisticsKey = "OX/NET/SESS/STAT";

  // One field of a message: its name and its value as text (numbers in
  // decimal, enums by number, bools as true/false, texts in quotes, a
  // nested message as "(N bytes)").
  struct Figure {
    std::string name;
    std::string value;
    bool operator==(const Figure&) const = default;
  };
  using Figures = std::vector<Figure>;

  struct Batch {
    std::uint32_t sender = 0;
    std::vector<std::string> events;
    // The figures of each session's statistics event of the batch, in order.
    std::vector<Figures> sessions;
  };

  // The answer (always one); a batch that does not read is recorded without events.
  std::optional<WireBytesT> Handle(std::uint32_t sender, const WireBytesT& command);
  std::vector<Batch> Batches() const;
  // The line the lab prints for a batch.
  static std::string Line(const Batch& batch);
  // The lines the lab prints for the batch's session statistics, one for
  // each: "statistics: session of SENDER: NAME=VALUE NAME=VALUE ...".
  static std::vector<std::string> SessionLines(const Batch& batch);
  // The event key of an event command's header list; empty when it does not read.
  static std::string EventKey(const WireBytesT& headerList);
  // The fields of a session statistics message.
  static Figures ReadSessionStatistics(const WireBytesT& message);
  // The value of the figure of the name; none when it is not there.
  static std::optional<std::string> FigureOf(const Figures& figures, const std::string& name);

 private:
  mutable std::mutex m_mutex;
  std::vector<Batch> m_batches;
};

}  // namespace oxtest::peers

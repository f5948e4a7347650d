#pragma once
// Where reported statistics go: the writer takes each report as its header
// map and the serialised message.

#include "core/runtime/ByteArrayTuple.h"

#include <map>
#include <string>

namespace oxhelper {

// Header fields of a report, ordered byte-wise by key.
using StatisticsHeader = std::map<std::string, std::string>;

class IStatisticsWriter {
 public:
  virtual ~IStatisticsWriter() = default;
  // Takes one report. Called from any thread.
  virtual void Write(const StatisticsHeader& header, const ByteArrayTuple& bytes) = 0;
  // Asks the writer to send what it holds.
  virtual void Flush() = 0;
};

}  // namespace oxhelper

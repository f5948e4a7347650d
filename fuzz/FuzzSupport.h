#pragma once
// One-time set-up shared by the fuzz targets.
#include "core/commands/BCommand.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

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

// The same with the given log level set first: the level decides which texts
// the callers build.
inline bool QuietLogging(std::int32_t logLevel) {
  oxhelper::SetLogLevel(logLevel);
  return QuietLogging();
}

// A target's own check of what the code under test did: a failed one is a
// finding.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// Runs one input with the logger quiet and at the given level (set once: the
// level decides which texts are built). An exception escaping the run is a
// finding: what the targets feed may never throw out of the code under test.
template <typename Run>
int RunQuietly(std::int32_t logLevel, Run&& run) {
  static const bool quiet = QuietLogging(logLevel);
  (void)quiet;
  try {
    run();
  } catch (...) {
    std::abort();
  }
  return 0;
}

// The input of the targets that feed a byte stream in pieces: one byte of
// options, one byte piece size (0: everything at once), then the bytes; none
// for an input shorter than the two leading bytes.
struct PiecedBytes {
  std::uint8_t options = 0;
  std::size_t piece = 0;
  const std::uint8_t* stream = nullptr;
  std::size_t length = 0;
};

inline std::optional<PiecedBytes> ReadPiecedBytes(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  return PiecedBytes{data[0], data[1] == 0 ? size : data[1], data + 2, size - 2};
}

// Hands the input to `stepper.Step(next, end)`, which takes one step's bytes
// from `next` on and says false when the rest cannot be read, until the
// bytes are spent, a step says false, or `most` steps ran.
template <typename Stepper>
void RunSteps(Stepper& stepper, const std::uint8_t* data, std::size_t size, int most) {
  const std::uint8_t* next = data;
  const std::uint8_t* const end = data + size;
  for (int steps = 0; steps < most && next < end; ++steps) {
    if (!stepper.Step(next, end)) break;
  }
}

// The input of the targets that feed commands one by one: records of one
// selector byte and one command in its wire form (BCommand::TryDeserialize).
// The records end with the bytes, at the first command that does not parse,
// or after `most` records.
struct SelectedCommand {
  std::uint8_t selector = 0;
  std::shared_ptr<oxhelper::BCommand> command;
};

class SelectedCommands {
 public:
  SelectedCommands(const std::uint8_t* data, std::size_t size,
                   std::size_t most = std::numeric_limits<std::size_t>::max())
      : m_data(data), m_size(size), m_left(most) {}

  // The next record, none at the end.
  std::optional<SelectedCommand> Next() {
    if (m_left == 0 || m_size - m_position < 2) return std::nullopt;
    SelectedCommand record{m_data[m_position], std::make_shared<oxhelper::BCommand>()};
    const std::size_t used = record.command->TryDeserialize(m_data + m_position + 1, m_size - m_position - 1);
    if (used == 0) {
      m_left = 0;
      return std::nullopt;
    }
    m_position += 1 + used;
    --m_left;
    return record;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_position = 0;
  std::size_t m_left;
};

// The input of the targets that feed records of several kinds: a kind byte,
// a 16-bit little-endian length and that many bytes (what is left at the end
// of the input when fewer). The records end when fewer than three bytes are left.
struct KindRecord {
  std::uint8_t kind = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
};

class KindRecords {
 public:
  KindRecords(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  // The next record, none at the end.
  std::optional<KindRecord> Next() {
    if (m_size - m_position < 3) return std::nullopt;
    KindRecord record;
    record.kind = m_data[m_position];
    record.length = m_data[m_position + 1] | (static_cast<std::size_t>(m_data[m_position + 2]) << 8);
    m_position += 3;
    if (record.length > m_size - m_position) record.length = m_size - m_position;
    record.bytes = m_data + m_position;
    m_position += record.length;
    return record;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_position = 0;
};

// The same records handed to `each(kind, bytes, length)`, at most `most` of them.
template <typename Each>
void ForEachLengthRecord(const std::uint8_t* data, std::size_t size, std::size_t most, Each&& each) {
  KindRecords records(data, size);
  for (std::size_t count = 0; count < most; ++count) {
    const std::optional<KindRecord> record = records.Next();
    if (!record) return;
    each(record->kind, record->bytes, record->length);
  }
}

}  // namespace oxfuzz

/*
 * Gathers frames and notes from recording threads into two histories, records and text lines,
 * guarded by one mutex. A recording call stores its entry under the lock, trims what exceeds the
 * bound, wakes the waiting tests and then calls the observer with the lock released. Readers get
 * copies, while the waits look at the live histories under the lock.
 */
#include "tests/peers/wire/FrameLog.h"

#include "tests/peers/wire/PeerFailures.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstddef>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace oxtest::peers {

namespace {

// Drops the oldest records once there are twice as many as kept: each record
// is moved at most once per bound's worth of new ones.
template <typename Records>
void FrameLogTrim(Records& records, std::size_t kept) {
  // With kept at 100 nothing goes until there are 200 entries, then the oldest 100 go together. A
  // kept of 0 means no bound.
  if (kept == 0 || records.size() < 2 * kept) return;
  records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kept));
}

// Appends the number in decimal (no string of its own for it).
void FrameLogAppend(std::string& text, std::uint64_t value) {
  // Twenty digits hold the largest 64-bit value, so to_chars cannot run out of room. It writes no
  // terminator; written.ptr marks the end.
  char digits[20];
  const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), value);
  text.append(digits, written.ptr);
}

}  // namespace

FrameLog::~FrameLog() {
  if (PeerRunFailed()) std::cerr << "---- peer log ----\n" << Dump() << "---- end of peer log ----\n";
}

// Reads the atomic flag instead of kept_, so no lock is needed.
bool FrameLog::KeepsBodyOf(std::uint16_t type) const {
  if (!bounded_.load()) return true;
  return type != kWireDataStream && type != kWireDataBucketStream && type != kWireDataStreamDoubleLayered &&
         type != kWireDataBucketStreamDoubleLayered;
}

// A body that is not kept is swapped with an empty vector, which gives its memory back where
// clear() would not. The line is built before the lock is taken, so recording threads do not hold
// each other up while formatting.
void FrameLog::Record(FrameRecord record) {
  // Every frame of every peer passes here: plain appends, no stream.
  if (!KeepsBodyOf(record.Type())) std::vector<std::uint8_t>().swap(record.body);
  std::string text;
  text.reserve(96 + 3 * std::min(record.body.size(), kLineBodyBytes));
  text += '[';
  FrameLogAppend(text, record.connection);
  text += record.direction == FrameDirection::In ? "] <- " : "] -> ";
  text += record.IsV2() ? "V2 type " : "V1 type ";
  FrameLogAppend(text, record.Type());
  text += " length ";
  FrameLogAppend(text, record.header.length);
  if (record.IsV2()) {
    text += " number ";
    FrameLogAppend(text, record.header.commandNumber);
    text += " ack ";
    FrameLogAppend(text, record.header.ackNumber);
    text += " flags ";
    FrameLogAppend(text, record.header.flags);
  }
  if (record.body.size() > kLineBodyBytes) {
    // A bulk frame's line shows its start: writing out every byte of the
    // bulk data in hex would cost more than carrying it.
    text += " body " + WireHex(std::vector<std::uint8_t>(record.body.begin(), record.body.begin() + kLineBodyBytes)) +
            " ... (" + std::to_string(record.body.size()) + " bytes)";
  } else if (!record.body.empty()) {
    text += " body " + WireHex(record.body);
  }
  // The shared pointer keeps the observer alive if it is replaced during the call. The frame is
  // copied for it because the stored one may be moved or trimmed once the lock is released.
  std::shared_ptr<const LineObserver> observer;
  std::optional<FrameRecord> observed;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    if (observer) observed = record;
    // Added before the move below, which takes the body out of record.
    frameBytes_ += record.body.size();
    frames_.push_back(std::move(record));
    lines_.push_back(text);
    TrimFrames();
    FrameLogTrim(lines_, kept_);
  }
  changed_.notify_all();
  if (observer) (*observer)(text, &*observed);
}

void FrameLog::Note(const std::string& line) {
  std::shared_ptr<const LineObserver> observer;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    FrameLogTrim(lines_, kept_);
    observer = observer_;
  }
  changed_.notify_all();
  if (observer) (*observer)(line, nullptr);
}

void FrameLog::SetLineObserver(LineObserver observer) {
  auto replacement = observer ? std::make_shared<const LineObserver>(std::move(observer)) : nullptr;
  // Declared before the lock so that it is destroyed after it: the old observer's destructor then
  // runs with the mutex free.
  std::shared_ptr<const LineObserver> previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(observer_, std::move(replacement));
}

void FrameLog::TrimFrames() {
  // Either limit at twice its size starts a trim, which then goes on until both hold. With kept_
  // 100, 150 frames holding 16 MiB of bodies are cut to at most 100 frames and 8 MiB.
  if (kept_ == 0 || (frames_.size() < 2 * kept_ && frameBytes_ < 2 * kKeptBodyBytes)) return;
  std::size_t drop = 0;
  while (drop < frames_.size() && (frames_.size() - drop > kept_ || frameBytes_ > kKeptBodyBytes)) {
    frameBytes_ -= frames_[drop].body.size();
    ++drop;
  }
  frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(drop));
}

bool FrameLog::KeepsEverything() const {
  std::lock_guard lock(mutex_);
  return kept_ == 0;
}

// A bound set late applies at once but still in batches: 150 small frames stay under a bound of
// 100 until there are 200. Bodies already stored are not stripped.
void FrameLog::KeepAtMost(std::size_t records) {
  std::lock_guard lock(mutex_);
  kept_ = records;
  bounded_ = records != 0;
  TrimFrames();
  FrameLogTrim(lines_, kept_);
}

std::vector<FrameRecord> FrameLog::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<FrameRecord> FrameLog::Frames(FrameDirection direction, std::uint64_t connection) const {
  std::vector<FrameRecord> out;
  std::lock_guard lock(mutex_);
  for (const FrameRecord& record : frames_) {
    if (record.direction == direction && (connection == 0 || record.connection == connection)) out.push_back(record);
  }
  return out;
}

std::vector<std::string> FrameLog::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// The predicate is tested before the first sleep, so frames recorded earlier count. The mutex is
// free during the sleep, which lets the peers record.
bool FrameLog::WaitFor(const Predicate& predicate, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(frames_); });
}

// Frame lines are searched as well as notes, by substring: "type 10" also matches a line with
// "type 108".
bool FrameLog::WaitForNote(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

std::string FrameLog::Dump() const {
  std::ostringstream out;
  std::lock_guard lock(mutex_);
  for (const std::string& line : lines_) out << line << "\n";
  return out.str();
}

}  // namespace oxtest::peers

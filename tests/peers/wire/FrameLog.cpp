#include "tests/peers/wire/FrameLog.h"

#include "tests/peers/wire/PeerFailures.h"
#include "tests/peers/wire/WireFrames.h"

#include <cstddef>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

namespace oxtest::peers {

namespace {

// Drops the oldest records once there are twice as many as kept: each record
// is moved at most once per bound's worth of new ones.
template <typename Records>
void FrameLogTrim(Records& records, std::size_t kept) {
  if (kept == 0 || records.size() < 2 * kept) return;
  records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kept));
}

}  // namespace

FrameLog::~FrameLog() {
  if (PeerRunFailed()) std::cerr << "---- peer log ----\n" << Dump() << "---- end of peer log ----\n";
}

void FrameLog::Record(FrameRecord record) {
  std::ostringstream line;
  line << "[" << record.connection << "] " << (record.direction == FrameDirection::In ? "<- " : "-> ")
       << (record.IsV2() ? "V2 " : "V1 ") << "type " << record.Type() << " length " << record.header.length;
  if (record.IsV2()) {
    line << " number " << record.header.commandNumber << " ack " << record.header.ackNumber << " flags "
         << record.header.flags;
  }
  if (!record.body.empty()) line << " body " << WireHex(record.body);
  const std::string text = line.str();
  std::shared_ptr<const LineObserver> observer;
  std::optional<FrameRecord> observed;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    if (observer) observed = record;
    frames_.push_back(std::move(record));
    lines_.push_back(text);
    FrameLogTrim(frames_, kept_);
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
  std::shared_ptr<const LineObserver> previous;
  std::lock_guard lock(mutex_);
  previous = std::exchange(observer_, std::move(replacement));
}

void FrameLog::KeepAtMost(std::size_t records) {
  std::lock_guard lock(mutex_);
  kept_ = records;
  FrameLogTrim(frames_, kept_);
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

bool FrameLog::WaitFor(const Predicate& predicate, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return predicate(frames_); });
}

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

#pragma once
// What the peers of a test saw and did: every frame, decoded, with the
// connection it travelled on and its direction, and a log of its own (lines
// of text; the peers never use the device's logger). Peers on their own
// threads record into it; the test reads it and waits on it with WaitFor,
// which bounds scripted send/expect steps. When the run has failed by the
// time the log goes (PeerRunFailed), its lines and frames are written to the
// standard error. A log that lives long (a program made of peers) keeps only
// the newest frames and lines (KeepAtMost); a test's log keeps them all.

#include "support/FrameReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxtest::peers {

// Seen from the peer: In was received from the device, Out was sent to it.
enum class FrameDirection { In, Out };

struct FrameRecord {
  std::uint64_t connection = 0;
  FrameDirection direction = FrameDirection::In;
  FrameHeader header;
  std::vector<std::uint8_t> body;  // as the command carries it (rotated back)

  bool IsV2() const { return header.magic == 0x3011; }
  std::uint16_t Type() const { return header.commandType; }
};

class FrameLog {
 public:
  using Predicate = std::function<bool(const std::vector<FrameRecord>&)>;
  // Every new line of the log, with its frame when it records one (none for a
  // note); called on the recording thread, outside the log's lock.
  using LineObserver = std::function<void(const std::string& line, const FrameRecord* frame)>;

  FrameLog() = default;
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;
  ~FrameLog();

  void Record(FrameRecord record);
  // A line of the peers' own log.
  void Note(const std::string& line);

  std::vector<FrameRecord> Frames() const;
  // The frames of one direction (of every connection when it is 0).
  std::vector<FrameRecord> Frames(FrameDirection direction, std::uint64_t connection = 0) const;
  std::vector<std::string> Lines() const;

  // Waits until the predicate holds over the frames recorded so far, or the
  // time-out passed; what the predicate last answered. A bound for steps the
  // peers' threads complete, not a measurement. The predicate runs under the
  // log's lock: it only looks at the frames it is given.
  bool WaitFor(const Predicate& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for a line containing the text.
  bool WaitForNote(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Every line and frame, in order, as text. A frame's line shows the first
  // kLineBodyBytes of its body in hex (and the body's size when it has more).
  static constexpr std::size_t kLineBodyBytes = 256;
  std::string Dump() const;

  // Replaces the observer (an empty one removes it); lines recorded before
  // are not passed on.
  void SetLineObserver(LineObserver observer);

  // From now on keeps the newest `records` frames and lines (of each), never
  // more than twice as many, and frames whose bodies hold at most
  // kKeptBodyBytes (twice that at most): the oldest go in batches, so that
  // recording stays cheap. Observers still get every record as it comes;
  // WaitFor's predicates see the records kept.
  // Such a log keeps no body of a data-stream frame (the bulk of a session:
  // a file's bytes) and writes no hex of it: its line and record give the
  // frame's header and length only.
  void KeepAtMost(std::size_t records);
  static constexpr std::size_t kKeptBodyBytes = 8u << 20;
  // Whether a record of this carrier command type keeps its body: a peer
  // that records a frame it sends or reads copies no body the log drops.
  // Any thread.
  bool KeepsBodyOf(std::uint16_t type) const;
  // No KeepAtMost bound was set.
  bool KeepsEverything() const;

 private:
  // Under the mutex.
  void TrimFrames();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<FrameRecord> frames_;
  std::vector<std::string> lines_;
  std::shared_ptr<const LineObserver> observer_;
  std::size_t kept_ = 0;  // 0: every record is kept
  std::atomic<bool> bounded_{false};  // kept_ != 0
  std::size_t frameBytes_ = 0;  // the bodies of frames_
};

}  // namespace oxtest::peers

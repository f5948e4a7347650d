#pragma once
// The network side's block records, one per partner, and the one place where
// a partner's password tries are counted and its blocks decided (control
// command 46, class 1). Every login of every process of the channel asks here.
//
// A login asks to begin an attempt before it checks anything the partner
// proves; the store grants it, or refuses it while the partner is blocked
// (with the seconds left) or while another login of the same partner has an
// attempt under way. The login then reports what happened as changes: one
// more failure (the store blocks the partner once it failed 5 times, 2 times
// after an earlier block: 30 s doubled for every earlier block, the exponent
// capped at 26), a success (the record is cleared), a surrender (the login's
// method gave up: the partner is blocked unless it is already), or the end
// without an outcome. Nothing is ever written back whole, so logins that run
// at once add up instead of overwriting each other. An attempt that is never
// ended (its process went) stops holding the partner after kAttemptHoldSeconds.
//
// The record's older form stays answered too: a load (4 true) gets the
// blocked-until time, the block count and the failed attempts; a write-back
// (4 false) adds its deltas, sets the failed attempts and clears the record
// when asked.
//
// Times are whole seconds of the monotonic clock. One mutex guards the
// records; nothing is called under it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <tuple>

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

// The parameters of an attempt's commands (control type 46).
enum BlockAttemptParam : std::uint8_t {
  BlockAttempt_Partner = 1,            // uint32, every command
  BlockAttempt_BlockCount = 3,         // uint32, the answer to a begin
  BlockAttempt_FailedAttempts = 6,     // uint32, the answer to a begin
  BlockAttempt_Operation = 7,          // uint32, BlockAttemptOperation
  BlockAttempt_Id = 8,                 // uint32, chosen by the login, never 0
  BlockAttempt_Verdict = 9,            // uint32, BlockAttemptVerdict, the answer to a begin
  BlockAttempt_RemainingSeconds = 10,  // uint32, the answer to a refused begin
  BlockAttempt_MaxAttempts = 11,       // uint32, the answer to a begin
};

enum BlockAttemptOperation : std::uint32_t {
  BlockAttempt_Begin = 1,    // answered
  BlockAttempt_Failure = 2,  // one more failure
  BlockAttempt_Success = 3,  // the partner authenticated: the record is cleared
  BlockAttempt_GiveUp = 4,   // the method gave up: blocked unless already
  BlockAttempt_End = 5,      // ended without an outcome
};

enum BlockAttemptVerdict : std::uint32_t {
  BlockAttempt_Granted = 0,
  BlockAttempt_Blocked = 1,
  BlockAttempt_Busy = 2,
};

class BlockInformationStore {
 public:
  using SecondsClock = std::function<std::uint64_t()>;

  // The most records; the oldest goes when another is added.
  static constexpr std::size_t kMaxRecords = 4096;
  static constexpr std::uint32_t kAttemptsBeforeFirstBlock = 5;
  static constexpr std::uint32_t kAttemptsAfterBlock = 2;
  static constexpr std::uint32_t kFirstBlockSeconds = 30;
  static constexpr std::uint32_t kMaxBlockExponent = 26;
  static constexpr std::uint32_t kAttemptHoldSeconds = 600;

  struct Attempt {
    BlockAttemptVerdict verdict = BlockAttempt_Granted;
    std::uint32_t remainingSeconds = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t failedAttempts = 0;
    std::uint32_t maxAttempts = kAttemptsBeforeFirstBlock;
  };

  // The clock reads whole seconds (the process's monotonic seconds when empty).
  explicit BlockInformationStore(SecondsClock clock = {});
  BlockInformationStore(const BlockInformationStore&) = delete;
  BlockInformationStore& operator=(const BlockInformationStore&) = delete;

  // A command of type 46: true when `answer` (built by the caller from the
  // request) got the parameters of an answer and is to be sent.
  bool Handle(const oxhelper::BCommand& command, oxhelper::BCommand& answer);

  Attempt BeginAttempt(std::uint32_t partner, std::uint32_t attemptId);
  // True when this failure blocked the partner.
  bool AddFailure(std::uint32_t partner, std::uint32_t attemptId);
  void Succeed(std::uint32_t partner, std::uint32_t attemptId);
  // True when the partner was blocked now (not already).
  bool GiveUp(std::uint32_t partner, std::uint32_t attemptId);
  void EndAttempt(std::uint32_t partner, std::uint32_t attemptId);

  // (blocked-until, block count, failed attempts), all 0 when there is none.
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> Get(std::uint32_t partner) const;
  std::size_t Count() const;

 private:
  struct Record {
    std::uint32_t partner = 0;
    std::uint32_t blockedUntil = 0;
    std::uint32_t blockCount = 0;
    std::uint32_t failedAttempts = 0;
    std::uint32_t attemptId = 0;  // the attempt under way; 0 none
    std::uint64_t attemptStarted = 0;
  };

  // The partner's record, made when `make` (then the oldest may go); null
  // without one. Under m_mutex.
  Record* Find(std::uint32_t partner, bool make);
  void Block(Record& record, std::uint64_t now);
  // Drops a record that holds nothing any more. Under m_mutex.
  void DropIfEmpty(std::uint32_t partner);
  void LogDropped();
  std::uint64_t Now() const;

  const SecondsClock m_clock;
  mutable std::mutex m_mutex;
  std::deque<Record> m_records;
  std::uint64_t m_dropped = 0;
  bool m_droppedToLog = false;
};

}  // namespace oxnetwork

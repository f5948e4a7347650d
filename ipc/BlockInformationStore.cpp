/*
 * Keeps, under one mutex, a bounded list of failure counters and blocks per partner, and answers
 * the commands that read or change them. An attempt takes a hold on its partner through
 * BeginAttempt, reports how it went, and lets go through EndAttempt; enough failures become a
 * block whose length doubles up to a limit. Find, DropIfEmpty and Block do not lock, so their
 * callers must hold the mutex. Log lines are written after it is released. Handle leads to these
 * operations, or to an older load-and-change form when the command names no operation.
 */
#include "ipc/BlockInformationStore.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include "core/commands/BCommand.h"
#include "core/runtime/DurationClock_Darwin.h"
#include "core/runtime/Logging.h"

namespace oxnetwork {
namespace {

constexpr std::uint8_t kLegacyLoad = 4;
constexpr std::uint8_t kLegacyBlockedUntil = 2;
constexpr std::uint8_t kLegacyBlockCount = 3;
constexpr std::uint8_t kLegacyReset = 5;
constexpr std::uint8_t kLegacyFailedAttempts = 6;
constexpr std::uint32_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();

// Unlike a plain 0, nullopt lets Handle tell a missing or wrongly sized parameter from a stored
// zero.
std::optional<std::uint32_t> StoreUInt(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamUInt(id);
  if (size != 4) return std::nullopt;
  return value;
}

std::optional<std::int32_t> StoreInt(const oxhelper::BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamInt(id);
  if (size != 4) return std::nullopt;
  return value;
}

// A counter plus a signed change, kept within 0 and the largest uint32 instead
// of wrapping into another valid value.
std::uint32_t AddClamped(std::uint32_t value, std::int64_t change) {
  // The sum is formed in 64 bits before the clamp: 3 with a change of -5 gives -2 and becomes 0,
  // where 32-bit arithmetic would give 4294967294.
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(value) + change, 0, static_cast<std::int64_t>(kMaxUInt32)));
}

std::uint32_t MaxAttemptsFor(std::uint32_t blockCount) {
  return blockCount == 0 ? BlockInformationStore::kAttemptsBeforeFirstBlock
                         : BlockInformationStore::kAttemptsAfterBlock;
}

bool StoreLogs(int level) { return oxhelper::GetLogLevel() <= level; }

}  // namespace

BlockInformationStore::BlockInformationStore(SecondsClock clock) : m_clock(std::move(clock)) {}

// Block ends and hold starts are both stored as values of this clock, so they can be compared only
// with Now().
std::uint64_t BlockInformationStore::Now() const { return m_clock ? m_clock() : oxhelper::GetTickCountSeconds(); }

// Returns null only when the record is missing and `make` is false. The pointer must not be used
// after DropIfEmpty, which may erase the record.
BlockInformationStore::Record* BlockInformationStore::Find(std::uint32_t partner, bool make) {
  const auto found = std::find_if(m_records.begin(), m_records.end(),
                                  [partner](const Record& record) { return record.partner == partner; });
  if (found != m_records.end()) return &*found;
  if (!make) return nullptr;
  if (m_records.size() >= kMaxRecords) {
    // New records go to the back and are not moved on use, so the front one is the record created
    // first, not the one used least recently.
    m_records.pop_front();
    ++m_dropped;
    m_droppedToLog = true;
  }
  Record& added = m_records.emplace_back();
  added.partner = partner;
  return &added;
}

// An unknown partner reads as zeros in Get, so erasing a record whose counters are all 0 loses
// nothing. A held attempt keeps its record in the list even with zero counters.
void BlockInformationStore::DropIfEmpty(std::uint32_t partner) {
  std::erase_if(m_records, [partner](const Record& record) {
    return record.partner == partner && record.blockedUntil == 0 && record.blockCount == 0 &&
           record.failedAttempts == 0 && record.attemptId == 0;
  });
}

void BlockInformationStore::Block(Record& record, std::uint64_t now) {
  // The exponent is the block count before it is raised below: the first block (count 0) lasts
  // kFirstBlockSeconds, the fourth (count 3) eight times that if kMaxBlockExponent allows it.
  // Capping the exponent also bounds the shift.
  const std::uint64_t seconds = std::uint64_t{kFirstBlockSeconds} << std::min(record.blockCount, kMaxBlockExponent);
  record.blockedUntil = static_cast<std::uint32_t>(std::min<std::uint64_t>(now + seconds, kMaxUInt32));
  record.blockCount = record.blockCount == kMaxUInt32 ? kMaxUInt32 : record.blockCount + 1;
  record.failedAttempts = 0;
}

// Takes the mutex itself, so callers run it after their own locked scope has closed. Clearing the
// flag under the lock lets one caller report a drop; the number logged is the total so far, not
// the drops since the last line.
void BlockInformationStore::LogDropped() {
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!m_droppedToLog) return;
    m_droppedToLog = false;
    dropped = m_dropped;
  }
  static const int place = 0;
  oxhelper::LogRateLimited(
      200, &place,
      boost::wformat(L"CInterProcessNetwork::Received_BlockInformation(): list full, %1% oldest records dropped") %
          dropped);
}

BlockInformationStore::Attempt BlockInformationStore::BeginAttempt(std::uint32_t partner, std::uint32_t attemptId) {
  Attempt attempt;
  bool tookOver = false;
  {
    std::lock_guard lock(m_mutex);
    const std::uint64_t now = Now();
    Record* record = Find(partner, true);
    // Copied before the verdict is decided, so a refused caller gets the counters as well.
    attempt.blockCount = record->blockCount;
    attempt.failedAttempts = record->failedAttempts;
    attempt.maxAttempts = MaxAttemptsFor(record->blockCount);
    // The end is exclusive: with blockedUntil 100, an attempt at 97 is refused with 3 seconds
    // remaining, and one at 100 gets past this check.
    if (now < record->blockedUntil) {
      attempt.verdict = BlockAttempt_Blocked;
      attempt.remainingSeconds = static_cast<std::uint32_t>(record->blockedUntil - now);
    } else if (record->attemptId != 0 && record->attemptId != attemptId &&
               now < record->attemptStarted + kAttemptHoldSeconds) {
      attempt.verdict = BlockAttempt_Busy;
    } else {
      // Must be worked out before the id is overwritten. A different id gets here only once the
      // old hold has run out; the same id may begin again and renews its hold.
      tookOver = record->attemptId != 0 && record->attemptId != attemptId;
      record->attemptId = attemptId;
      record->attemptStarted = now;
    }
    if (attempt.verdict != BlockAttempt_Granted) DropIfEmpty(partner);
  }
  if (tookOver && StoreLogs(300)) {
    oxhelper::LogFormatted(boost::wformat(L"BlockInformationStore: an attempt of partner %1% was never ended; a new "
                                          L"one takes its place") %
                               partner,
                           300);
  }
  LogDropped();
  return attempt;
}

bool BlockInformationStore::AddFailure(std::uint32_t partner, std::uint32_t attemptId) {
  bool blocked = false;
  std::uint32_t blockCount = 0;
  {
    std::lock_guard lock(m_mutex);
    const std::uint64_t now = Now();
    // A missing record is made anew, so a failure counts even if the partner's record was dropped
    // in the meantime.
    Record* record = Find(partner, true);
    record->failedAttempts = AddClamped(record->failedAttempts, 1);
    // The count already includes this failure, so the one that reaches the limit blocks. Block
    // then sets it back to 0, and the next round is measured against the limit for partners
    // blocked before.
    if (record->failedAttempts >= MaxAttemptsFor(record->blockCount)) {
      Block(*record, now);
      blocked = true;
      blockCount = record->blockCount;
    }
  }
  if (blocked && StoreLogs(100)) {
    oxhelper::LogFormatted(
        boost::wformat(L"BlockInformationStore: partner %1% blocked (block %2%)") % partner % blockCount, 100);
  }
  LogDropped();
  return blocked;
}

void BlockInformationStore::Succeed(std::uint32_t partner, std::uint32_t attemptId) {
  std::lock_guard lock(m_mutex);
  Record* record = Find(partner, false);
  if (!record) return;
  // Another login's attempt under way keeps its hold.
  const bool otherAttempt = record->attemptId != 0 && record->attemptId != attemptId;
  // The caller's own hold becomes 0, which lets DropIfEmpty erase the cleared record; a different
  // attempt's id and start time are put back after the reset.
  const std::uint32_t heldId = otherAttempt ? record->attemptId : 0;
  const std::uint64_t heldSince = record->attemptStarted;
  *record = Record();
  record->partner = partner;
  record->attemptId = heldId;
  record->attemptStarted = heldSince;
  DropIfEmpty(partner);
}

bool BlockInformationStore::GiveUp(std::uint32_t partner, std::uint32_t attemptId) {
  bool blocked = false;
  std::uint32_t blockCount = 0;
  {
    std::lock_guard lock(m_mutex);
    const std::uint64_t now = Now();
    Record* record = Find(partner, true);
    // A block that is still running is left alone. Otherwise giving up right after the failure
    // that caused it would raise the block count again and lengthen the block.
    if (now >= record->blockedUntil) {
      Block(*record, now);
      blocked = true;
      blockCount = record->blockCount;
    }
    if (record->attemptId == attemptId) record->attemptId = 0;
  }
  if (blocked && StoreLogs(100)) {
    oxhelper::LogFormatted(
        boost::wformat(L"BlockInformationStore: partner %1% blocked (block %2%)") % partner % blockCount, 100);
  }
  LogDropped();
  return blocked;
}

void BlockInformationStore::EndAttempt(std::uint32_t partner, std::uint32_t attemptId) {
  std::lock_guard lock(m_mutex);
  Record* record = Find(partner, false);
  // An attempt whose hold was taken over no longer matches, so its late end cannot release the new
  // holder.
  if (!record || record->attemptId != attemptId) return;
  record->attemptId = 0;
  DropIfEmpty(partner);
}

// The result is true just when `answer` has been filled, which happens for Begin and for the older
// load; the other operations change the store and return false.
bool BlockInformationStore::Handle(const oxhelper::BCommand& command, oxhelper::BCommand& answer) {
  const std::optional<std::uint32_t> partner = StoreUInt(command, BlockAttempt_Partner);
  if (!partner) return false;
  if (const std::optional<std::uint32_t> operation = StoreUInt(command, BlockAttempt_Operation)) {
    const std::optional<std::uint32_t> id = StoreUInt(command, BlockAttempt_Id);
    // An attempt without its id (or with 0) could end another's hold.
    if (!id || *id == 0) return false;
    switch (*operation) {
      case BlockAttempt_Begin: {
        const Attempt attempt = BeginAttempt(*partner, *id);
        answer.AddParamUInt(BlockAttempt_Partner, *partner);
        answer.AddParamUInt(BlockAttempt_Operation, BlockAttempt_Begin);
        answer.AddParamUInt(BlockAttempt_Id, *id);
        answer.AddParamUInt(BlockAttempt_Verdict, attempt.verdict);
        answer.AddParamUInt(BlockAttempt_RemainingSeconds, attempt.remainingSeconds);
        answer.AddParamUInt(BlockAttempt_BlockCount, attempt.blockCount);
        answer.AddParamUInt(BlockAttempt_FailedAttempts, attempt.failedAttempts);
        answer.AddParamUInt(BlockAttempt_MaxAttempts, attempt.maxAttempts);
        return true;
      }
      case BlockAttempt_Failure:
        AddFailure(*partner, *id);
        return false;
      case BlockAttempt_Success:
        Succeed(*partner, *id);
        return false;
      case BlockAttempt_GiveUp:
        GiveUp(*partner, *id);
        return false;
      case BlockAttempt_End:
        EndAttempt(*partner, *id);
        return false;
      default:
        return false;
    }
  }

  // Without an operation the load flag decides: true reads the counters, false changes them, and a
  // command lacking it is ignored.
  const auto [loadSize, load] = command.GetParamBool(kLegacyLoad);
  if (loadSize == 0) return false;
  if (load) {
    const auto [blockedUntil, blockCount, failedAttempts] = Get(*partner);
    answer.AddParamUInt(BlockAttempt_Partner, *partner);
    answer.AddParamUInt(kLegacyBlockedUntil, blockedUntil);
    answer.AddParamUInt(kLegacyBlockCount, blockCount);
    answer.AddParamUInt(kLegacyFailedAttempts, failedAttempts);
    return true;
  }
  // A missing number counts as 0. That leaves the two values that are added to unchanged, but the
  // failed attempts are replaced, so they become 0.
  const std::int32_t blockedFor = StoreInt(command, kLegacyBlockedUntil).value_or(0);
  const std::int32_t blocks = StoreInt(command, kLegacyBlockCount).value_or(0);
  const bool remove = command.GetParamBool(kLegacyReset).second;
  const std::int32_t failed = StoreInt(command, kLegacyFailedAttempts).value_or(0);
  {
    // Lookup and change share one lock, so changes from two commands cannot overwrite each other.
    std::lock_guard lock(m_mutex);
    Record* record = Find(*partner, false);
    if (remove) {
      if (record) {
        // The reset clears the counters but not the hold, so an attempt under way still keeps
        // others out. A partner without a record gets none made.
        const std::uint32_t heldId = record->attemptId;
        const std::uint64_t heldSince = record->attemptStarted;
        *record = Record();
        record->partner = *partner;
        record->attemptId = heldId;
        record->attemptStarted = heldSince;
        DropIfEmpty(*partner);
      }
    } else {
      record = record ? record : Find(*partner, true);
      record->blockedUntil = AddClamped(record->blockedUntil, blockedFor);
      record->blockCount = AddClamped(record->blockCount, blocks);
      record->failedAttempts = static_cast<std::uint32_t>(failed);
    }
  }
  LogDropped();
  return false;
}

// Copies the counters out under the lock instead of handing out a record, and does not create one
// for an unknown partner.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> BlockInformationStore::Get(std::uint32_t partner) const {
  std::lock_guard lock(m_mutex);
  for (const Record& record : m_records) {
    if (record.partner == partner) return {record.blockedUntil, record.blockCount, record.failedAttempts};
  }
  return {0, 0, 0};
}

std::size_t BlockInformationStore::Count() const {
  std::lock_guard lock(m_mutex);
  return m_records.size();
}

}  // namespace oxnetwork

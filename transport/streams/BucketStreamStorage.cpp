/*
 * Keeps the latest content of a bucket stream so that a receiver can be brought up to date from
 * any bucket count. Store collects commands as pending until one carries the end flag;
 * CompleteBucket then moves them into the slots as one numbered bucket. GetPacketsAfter compares
 * those numbers with the receiver's count and copies out what is newer, so a half-received bucket
 * is never handed out.
 */
#include "transport/streams/BucketStreamStorage.h"

#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCmdDataStreamHeader.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace oxasiolib {
namespace {

// One flood guard for the size warnings of every storage.
const int kStorageSizeWarningKey = 0;

constexpr std::uint16_t kStorageOwnFlags = 0x1F;  // 0x01 to 0x10, rewritten on the way out

// Clears before it sets, so a bit named in both ends up set.
void SetStoredFlags(oxhelper::CCommand& command, std::uint16_t set, std::uint16_t clear) {
  oxhelper::CCmdDataStreamHeader header(command);
  header.SetFlags(static_cast<std::uint16_t>((header.GetFlags() & ~clear) | set));
}

}  // namespace

BucketStreamStorage::BucketStreamStorage() = default;

BucketStreamStorage::~BucketStreamStorage() = default;

void BucketStreamStorage::Store(const oxhelper::CCommand& command) {
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> index;
  // Both fields are read before any member changes, so an unreadable command leaves the storage as
  // it was.
  try {
    const oxhelper::CCmdDataStream header(command);
    flags = header.GetFlags();
    index = header.GetOptionalValue();
  } catch (const oxhelper::CException& e) {
    oxhelper::LogException(L"BucketStreamStorage::Store()", e);
    return;
  }
  if (!index) {
    oxhelper::LogException(L"BucketStreamStorage::Store()",
                           oxhelper::CCmdDataStreamException(
                               (boost::format("command type %1% has no bucket index") % command.GetCommandType()).str()));
    return;
  }
  if (*index >= kBucketIndexLimit) {
    oxhelper::LogFormatted(
        boost::wformat(L"BucketStreamStorage::Store(): bucket index %1% out of range, command dropped") % *index, 300);
    return;
  }
  if ((flags & kRestart) != 0) {
    m_slots.clear();
    m_slotsNeeded = 0;
    // The bucket count itself is not reset, so counts from before the restart stay comparable. A
    // restart after 5 buckets sets the mark to 5: receivers at 5 or below are told of it, one at 6
    // is not.
    m_restartMark = m_completed;
    m_pending.clear();
    m_storedBytes = 0;
  }
  m_slotsNeeded = std::max(m_slotsNeeded, *index);
  m_pending.push_back({*index, command});
  m_storedBytes += command.GetLength();
  const std::size_t pending = m_pending.size();
  // The first count to pass both tests is 12,000.
  if (pending > kPendingWarning && pending % 2000 == 0) {
    oxhelper::LogRateLimited(200, &kStorageSizeWarningKey,
                             boost::wformat(L"BucketStreamStorage::Store() size warning: %1%") % pending);
  }
  if ((flags & kLastOfBucket) != 0) CompleteBucket();
}

void BucketStreamStorage::CompleteBucket() {
  // Raised first, so that filled slots are stamped from 1 up and 0 remains the mark of a slot
  // never filled.
  ++m_completed;
  if (m_slotsNeeded >= m_slots.size()) m_slots.resize(static_cast<std::size_t>(m_slotsNeeded) + 1);
  // Every pending index is at most m_slotsNeeded: both are reset together at a restart.
  for (Pending& pending : m_pending) {
    Slot& slot = m_slots[pending.index];
    // Only the bucket's first command for a slot evicts the old content. For indexes 2, 2, 3 the
    // second command is appended to slot 2, and slots the bucket does not name keep what they had.
    if (slot.stamp != m_completed) {
      for (const oxhelper::CCommand& replaced : slot.commands) m_storedBytes -= replaced.GetLength();
      slot.commands.clear();
      slot.stamp = m_completed;
    }
    slot.commands.push_back(std::move(pending.command));
  }
  m_pending.clear();
}

std::vector<oxhelper::CCommand> BucketStreamStorage::GetPacketsAfter(std::uint32_t count) {
  std::vector<oxhelper::CCommand> packets;
  for (const Slot& slot : m_slots) {
    if (slot.stamp > count) packets.insert(packets.end(), slot.commands.begin(), slot.commands.end());
  }
  if (packets.empty()) return packets;
  for (oxhelper::CCommand& packet : packets) SetStoredFlags(packet, 0, kStorageOwnFlags);
  std::uint16_t first = 0;
  // The mark starts at 0, so a count of 0 always gets both flags, 0x09, even without a restart; a
  // single packet then leaves with 0x19 added.
  if (m_restartMark >= count) first |= kRestart;
  if (count == 0) first |= kFirstOfContent;
  SetStoredFlags(packets.front(), first, 0);
  SetStoredFlags(packets.back(), kLastOfBucket, 0);
  return packets;
}

std::uint32_t BucketStreamStorage::GetCount() { return m_completed; }

// False in the middle of a bucket, and after a restart until its first bucket is complete.
bool BucketStreamStorage::HasStoredButNoPending() { return m_pending.empty() && !m_slots.empty(); }

}  // namespace oxasiolib

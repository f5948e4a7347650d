/*
 * Applies the blocking rules to a partner's stored record: it counts failures, sets the length of
 * a block and tells how much of it is left. The limit is not enforced here, so the caller compares
 * the failures with GetMaxAttempts and calls Block itself. Without a record, or after Release, the
 * counts read 0 and changes are ignored.
 */
#include "authentication/BlockInformationAdapter.h"

#include "core/runtime/DurationClock_Darwin.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace oxshared {

BlockInformationAdapter::BlockInformationAdapter(std::shared_ptr<BlockInformationProxy> record)
    : m_record(std::move(record)) {}

std::uint32_t BlockInformationAdapter::GetFailedAttempts() const {
  return m_record ? m_record->GetFailedAttempts() : 0;
}

void BlockInformationAdapter::AddFailedAttempt() {
  if (m_record) m_record->SetFailedAttempts(m_record->GetFailedAttempts() + 1);
}

std::uint32_t BlockInformationAdapter::GetMaxAttempts() const {
  return GetBlockCount() == 0 ? kAttemptsBeforeFirstBlock : kAttemptsAfterBlock;
}

std::uint32_t BlockInformationAdapter::GetBlockCount() const { return m_record ? m_record->GetBlockCount() : 0; }

void BlockInformationAdapter::Block() {
  if (!m_record) return;
  const std::uint32_t blocks = m_record->GetBlockCount();
  // The length doubles with each earlier block: none gives kFirstBlockSeconds, two give four times
  // that, until kMaxBlockExponent caps the shift. It is widened to 64 bits first so that the shift
  // and the sum below have room.
  const std::uint64_t seconds = std::uint64_t{kFirstBlockSeconds} << std::min(blocks, kMaxBlockExponent);
  const std::uint64_t until = oxhelper::GetTickCountSeconds() + seconds;
  m_record->SetFailedAttempts(0);
  m_record->SetBlockCount(blocks == std::numeric_limits<std::uint32_t>::max() ? blocks : blocks + 1);
  // Seconds of the monotonic clock: a time past its 32-bit range stays at the end of it.
  m_record->SetBlockedUntil(
      static_cast<std::uint32_t>(std::min<std::uint64_t>(until, std::numeric_limits<std::uint32_t>::max())));
}

boost::posix_time::time_duration BlockInformationAdapter::GetRemainingBlockTime() const {
  if (!m_record) return boost::posix_time::time_duration(boost::posix_time::not_a_date_time);
  // Signed, so that a block already over gives a negative number instead of wrapping to a huge
  // one.
  const std::int64_t remaining =
      static_cast<std::int64_t>(m_record->GetBlockedUntil()) - static_cast<std::int64_t>(oxhelper::GetTickCountSeconds());
  if (remaining < 1) return boost::posix_time::time_duration(boost::posix_time::not_a_date_time);
  return boost::posix_time::seconds(remaining);
}

void BlockInformationAdapter::Release() {
  if (!m_record) return;
  // Marked before the pointer is dropped, as the record cannot be reached from here afterwards.
  m_record->MarkReset();
  m_record.reset();
}

}  // namespace oxshared

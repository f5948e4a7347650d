#pragma once
// The bucket storage of an outgoing bucket stream. Every data command of the
// stream (types 116 and 119) is stored; a command's header names its bucket
// index and flags: 0x01 first command of the stream's content, 0x08 restart
// (all earlier content is void), 0x10 last command of a bucket. Commands wait
// as pending until their bucket is complete; then each goes into the slot of
// its bucket index, replacing what an earlier bucket left there. Slots carry
// the number of the bucket that last filled them, so that GetPacketsAfter(n)
// hands out every slot filled after bucket n, in index order, with the flags
// rewritten for the receiver: 0x01 on the first when n is 0, 0x08 on the
// first when a restart came after bucket n, 0x10 on the last.
//
// A restart also drops the pending commands stored before it: they belong to
// the void content, and their bucket indexes may lie beyond the slots the
// restart left. Bucket indexes are kept below kBucketIndexLimit, so that one
// damaged index cannot make a table of four billion slots: a command with a
// higher index, or whose header cannot be read, is logged and not stored.
//
// GetStoredBytes counts the data of every command kept (pending or in a
// slot), so that the owner can charge what the storage keeps.
//
// No lock: the owner serialises every call.

#include "core/commands/CCommand.h"
#include "transport/streams/IBucketStreamStorage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxasiolib {

class BucketStreamStorage : public IBucketStreamStorage {
 public:
  static constexpr std::uint16_t kFirstOfContent = 0x01;
  static constexpr std::uint16_t kRestart = 0x08;
  static constexpr std::uint16_t kLastOfBucket = 0x10;
  static constexpr std::uint32_t kBucketIndexLimit = 1024;
  // From this many pending commands on, every 2,000th is logged (rate-limited).
  static constexpr std::size_t kPendingWarning = 10'000;

  BucketStreamStorage();
  BucketStreamStorage(const BucketStreamStorage&) = delete;
  BucketStreamStorage& operator=(const BucketStreamStorage&) = delete;
  ~BucketStreamStorage() override;

  void Store(const oxhelper::CCommand& command) override;
  std::vector<oxhelper::CCommand> GetPacketsAfter(std::uint32_t count) override;
  std::uint32_t GetCount() override;
  bool HasStoredButNoPending() override;
  // The data bytes of the commands kept.
  std::uint64_t GetStoredBytes() const { return m_storedBytes; }

 private:
  struct Pending {
    std::uint32_t index = 0;
    oxhelper::CCommand command;
  };
  struct Slot {
    std::uint32_t stamp = 0;  // the bucket that last filled it
    std::vector<oxhelper::CCommand> commands;
  };

  void CompleteBucket();

  std::vector<Pending> m_pending;
  std::vector<Slot> m_slots;
  std::uint32_t m_slotsNeeded = 0;  // the largest bucket index since the last restart
  std::uint32_t m_completed = 0;
  std::uint32_t m_restartMark = 0;  // m_completed at the last restart
  std::uint64_t m_storedBytes = 0;
};

}  // namespace oxasiolib

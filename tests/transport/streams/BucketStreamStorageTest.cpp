/*
 * Feeds hand-built bucket stream commands to a storage and checks what it hands a receiver that
 * already has the first n finished buckets. Bucket() builds a command with a tag as payload,
 * Store() takes it, and Read() turns the result of GetPacketsAfter(n) into (tag, flags) pairs to
 * compare. A command waits until one with the end flag arrives; then all that waits becomes one
 * bucket and GetCount() rises by one. So n counts finished buckets in order of arrival, not bucket
 * indexes.
 */
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireMeeting.h"
#include "transport/streams/BucketStreamStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::bucket_stream_storage_test {
namespace {

using oxasiolib::BucketStreamStorage;
using namespace oxtest::peers;

constexpr std::uint16_t kFirst = 0x01;
constexpr std::uint16_t kRestart = 0x08;
constexpr std::uint16_t kEnd = 0x10;

// A CMD_DATA_BUCKET_STREAM for a bucket index whose one payload byte names it.
oxhelper::CCommand Bucket(std::uint32_t index, std::uint16_t flags, std::uint8_t tag,
                          std::uint16_t type = kWireDataBucketStream) {
  WireDataStreamHeader header;
  header.flags = flags;
  header.packetNumber = tag;
  header.streamId = 3;
  header.bucketId = index;
  const auto body = WireDataStreamBody(type, header, {tag});
  return oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
}

// Each packet as (tag, flags), read by the peer kit.
std::vector<std::pair<int, int>> Read(const std::vector<oxhelper::CCommand>& packets) {
  std::vector<std::pair<int, int>> read;
  for (const auto& packet : packets) {
    const auto kit = ReadWireDataStreamBody(packet.GetCommandType(),
                                            WireBytesT(packet.GetData(), packet.GetData() + packet.GetLength()));
    // An unreadable packet is kept as (-1, -1) instead of being skipped: the list keeps its
    // length, and no expected pair can match, since tags and flags are unsigned.
    if (!kit || kit->payload.size() != 1) {
      read.emplace_back(-1, -1);
      continue;
    }
    read.emplace_back(kit->payload[0], kit->header.flags);
  }
  return read;
}

using Packets = std::vector<std::pair<int, int>>;

class BucketStreamStorageTest : public ::testing::Test {
 protected:
  BucketStreamStorageTest() { oxhelper::SetLogLevel(0); }

  BucketStreamStorage storage;
  LogCapture log;
};

TEST_F(BucketStreamStorageTest, ABucketIsHandedOutInIndexOrderWithTheFlagsForTheReceiver) {
  EXPECT_FALSE(storage.HasStoredButNoPending());
  storage.Store(Bucket(3, 0x0100 | 0x02, 30));  // a higher flag bit stays, 0x02 is rewritten
  // The end flag on index 0 closes a bucket that also holds the waiting index 3, so two commands
  // make a count of 1.
  storage.Store(Bucket(0, kEnd, 10));
  EXPECT_EQ(storage.GetCount(), 1u);
  EXPECT_TRUE(storage.HasStoredButNoPending());
  // Flags follow the place in the reply, not the stored value: the first packet after 0 gets 0x01
  // | 0x08 and the last gets 0x10. Tag 10 thus loses the end flag it came with, and tag 30 gains
  // it.
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{10, kFirst | kRestart}, {30, 0x0100 | kEnd}}));
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{10, kFirst | kRestart}, {30, 0x0100 | kEnd}}))
      << "the stored commands keep their flags";
  EXPECT_TRUE(storage.GetPacketsAfter(1).empty());

  // Double-layered buckets are stored alike.
  storage.Store(Bucket(1, kEnd, 11, kWireDataBucketStreamDoubleLayered));
  EXPECT_EQ(Read(storage.GetPacketsAfter(1)), (Packets{{11, kEnd}}));
}

TEST_F(BucketStreamStorageTest, ALaterBucketReplacesTheIndexesItFills) {
  storage.Store(Bucket(2, 0, 20));
  storage.Store(Bucket(5, kEnd, 50));
  storage.Store(Bucket(2, 0, 21));
  // The first bucket holds tag 20 at index 2 and tag 50 at index 5; the second holds tags 21 and
  // 22, both at index 2. The second replaces tag 20, but two commands for one index within a
  // bucket both stay. Index 5 survives, so tag 50 comes last and takes the end flag from tag 22.
  storage.Store(Bucket(2, kEnd, 22));
  EXPECT_EQ(storage.GetCount(), 2u);
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{21, kFirst | kRestart}, {22, 0}, {50, kEnd}}));
  EXPECT_EQ(Read(storage.GetPacketsAfter(1)), (Packets{{21, 0}, {22, kEnd}})) << "only what came after bucket 1";
}

TEST_F(BucketStreamStorageTest, ARestartVoidsEverythingStoredBefore) {
  for (std::uint8_t index = 0; index < 4; ++index) storage.Store(Bucket(index, index == 3 ? kEnd : 0, index));
  // One command both restarts and ends a bucket. The count goes on to 2 instead of starting over,
  // so a receiver at 1 still gets the restart and one at 2 gets nothing.
  storage.Store(Bucket(1, kRestart | kEnd, 91));
  EXPECT_EQ(storage.GetCount(), 2u);
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{91, kFirst | kRestart | kEnd}}));
  EXPECT_EQ(Read(storage.GetPacketsAfter(1)), (Packets{{91, kRestart | kEnd}})) << "the restart came after bucket 1";
  EXPECT_TRUE(storage.GetPacketsAfter(2).empty());
}

// A command waiting for its bucket's end at index 5 belongs to the content a
// restart voids; kept, it would be filed into the one slot the restart's
// bucket makes, at index 5.
TEST_F(BucketStreamStorageTest, ARestartAlsoDropsTheCommandsWaitingBeforeIt) {
  storage.Store(Bucket(5, 0, 50));
  storage.Store(Bucket(0, kRestart | kEnd, 1));
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{1, kFirst | kRestart | kEnd}}));
  // A further end flag would bring tag 50 back if it were still waiting. Tag 2 carries no restart
  // flag, because the restart belongs to bucket 1.
  storage.Store(Bucket(1, kEnd, 2));
  EXPECT_EQ(Read(storage.GetPacketsAfter(1)), (Packets{{2, kEnd}}));
}

TEST_F(BucketStreamStorageTest, CommandsWithoutABucketEndWait) {
  storage.Store(Bucket(0, kEnd, 1));
  storage.Store(Bucket(1, 0, 2));
  // Index 0 comes again but its bucket has not ended, so tag 1 must still be handed out in its
  // place.
  storage.Store(Bucket(0, 0, 3));
  EXPECT_EQ(storage.GetCount(), 1u);
  EXPECT_FALSE(storage.HasStoredButNoPending());
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{1, kFirst | kRestart | kEnd}}));
}

TEST_F(BucketStreamStorageTest, ManyWaitingCommandsAreReportedEveryTwoThousandPastTenThousand) {
  const std::wstring warning = L"BucketStreamStorage::Store() size warning: ";
  auto warnings = [&] {
    std::vector<std::wstring> lines;
    for (const auto& [level, line] : log.Lines()) {
      if (line.find(warning) != std::wstring::npos) lines.push_back(std::to_wstring(level) + L" " + line);
    }
    return lines;
  };
  const oxhelper::CCommand waiting = Bucket(0, 0, 1);
  for (int i = 0; i < 10'000; ++i) storage.Store(waiting);
  EXPECT_TRUE(warnings().empty());
  // None of these commands carries the end flag, so the number waiting equals the number of calls.
  // Reaching 10,000 logs nothing, and between 10,001 and 12,000 only the last call logs.
  for (int i = 0; i < 2'000; ++i) storage.Store(waiting);
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 4), L"200 ");
  EXPECT_NE(lines[0].find(warning + L"12000"), std::wstring::npos);
}

TEST_F(BucketStreamStorageTest, CommandsItCannotFileAreLoggedAndNotStored) {
  const oxhelper::CCommand shortBucket = [] {
    // 19 bytes is one short of the 20-byte bucket header.
    auto command = Bucket(0, kEnd, 1);
    return oxhelper::CCommand(command.GetCommandType(), command.GetData(), 19);
  }();
  const struct Case {
    const char* name;
    oxhelper::CCommand command;
    std::wstring line;
  } cases[] = {
      {"a data stream without bucket index", Bucket(0, kEnd, 1, kWireDataStream),
       L"BucketStreamStorage::Store() exception: command type 107 has no bucket index"},
      {"a header cut short", shortBucket, L"BucketStreamStorage::Store() exception: "},
      {"another command", oxhelper::CCommand(57), L"BucketStreamStorage::Store() exception: "},
      {"an index past the table's limit", Bucket(1024, kEnd, 1),
       L"BucketStreamStorage::Store(): bucket index 1024 out of range, command dropped"},
      {"the largest index", Bucket(0xFFFFFFFF, kEnd, 1),
       L"BucketStreamStorage::Store(): bucket index 4294967295 out of range, command dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, a line from an earlier case could satisfy the check, as several cases
    // share the same beginning.
    log.Clear();
    storage.Store(c.command);
    EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_EQ(storage.GetCount(), 0u);
    EXPECT_FALSE(storage.HasStoredButNoPending());
  }
  // 1023 is the highest index accepted. That tag 7 comes out alone also shows that no rejected
  // command was left waiting.
  storage.Store(Bucket(1023, kEnd, 7));
  EXPECT_EQ(Read(storage.GetPacketsAfter(0)), (Packets{{7, kFirst | kRestart | kEnd}}));
}

}  // namespace
}  // namespace oxtest::bucket_stream_storage_test

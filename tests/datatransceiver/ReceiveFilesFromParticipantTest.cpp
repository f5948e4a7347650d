// The file receiver over a file sink in a test directory, the partner's
// messages handed in by the test, the device's recorded.
#include "datatransceiver/ReceiveFilesFromParticipant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "datatransceiver/FileTransferStatusHandler.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ChunkWire.h"
#include "tests/datatransceiver/StatusLog.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/datatransceiver/files/SizedFile.h"
#include "tests/support/FileBytes.h"

namespace oxtest::datatransceiver::receive_files_from_participant_test {

using oxdatatransceiver::ChunkParam::ChunkData;
using oxdatatransceiver::ChunkParam::DataChunk;
using oxdatatransceiver::ChunkParam::ExtendedData;
using oxdatatransceiver::ChunkParam::ItemEnd;
using oxdatatransceiver::ChunkParam::Restart;
using oxdatatransceiver::ChunkParam::SecondRequestValue;
using oxdatatransceiver::ChunkParam::SessionEnd;
using oxdatatransceiver::ReceiveFilesFromParticipant;
using Commands = ChunkWire::Commands;
using Event = TransferStatusEvent;

constexpr std::uint32_t kId = 7;
const std::string kNoChunk(1, '\0');

std::shared_ptr<oxhelper::BCommand> Chunk(const std::string& data, bool restart = false) {
  std::vector<std::pair<std::uint8_t, std::string>> params = {{DataChunk, kNoChunk}, {ChunkData, data}};
  if (restart) params.emplace_back(Restart, std::string(1, '\x01'));
  return ChunkWire::Peer(kId, params);
}
std::shared_ptr<oxhelper::BCommand> End(char code) { return ChunkWire::Peer(kId, {{ItemEnd, std::string(1, code)}}); }

// The item requests among the commands: their second values.
std::vector<std::uint32_t> Requests(const Commands& commands) {
  std::vector<std::uint32_t> requests;
  for (const oxhelper::BCommand& command : commands) {
    if (command.HasParam(SecondRequestValue) && !command.HasParam(oxdatatransceiver::ChunkParam::Acknowledgement)) {
      requests.push_back(*oxdatatransceiver::ReadChunkUInt(command, SecondRequestValue));
    }
  }
  return requests;
}

class ReceiveFilesFromParticipantTest : public testing::Test {
 protected:
  ReceiveFilesFromParticipantTest() {
    oxhelper::SetLogLevel(50);
    options->SetFileTransferStatusHandler(handler);
    events.Listen(*handler);
  }

  // A receiver of the files (name, size) into the test directory.
  std::shared_ptr<ReceiveFilesFromParticipant> Make(const std::vector<std::pair<std::string, std::size_t>>& files,
                                                    bool createOnSelect = true, bool deleteIncomplete = true) {
    auto group = std::make_shared<oxdatatransceiver::FileGroup>(directory.string());
    for (const auto& [name, size] : files) group->AddFile(SizedFile(name, size));
    sink = std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(
        std::make_shared<oxdatatransceiver::FileGroups>(group), createOnSelect, false, deleteIncomplete, directory);
    auto transfer = std::make_shared<ReceiveFilesFromParticipant>(
        kId, options,
        std::make_shared<oxdatatransceiver::TransferControl>(2, oxdatatransceiver::DataTransceiverType::SendFile, 3),
        wire.Send(), 5, 1, sink);
    transfer->Start();
    return transfer;
  }

  const std::filesystem::path directory = MakeTestDirectory("receive");
  std::shared_ptr<oxdatatransceiver::TransferParticipantOptions> options =
      std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
  std::shared_ptr<oxdatatransceiver::FileTransferStatusHandler> handler =
      oxdatatransceiver::FileTransferStatusHandler::Create();
  StatusLog events;
  ChunkWire wire;
  std::shared_ptr<oxdatatransceiver::FileDataSinkFileListDarwin> sink;
};

// Files that came whole in the first file's extended data complete one
// after another without an item request; the list ends with the close.
TEST_F(ReceiveFilesFromParticipantTest, FilesHeldInExtendedDataCompleteWithoutAnItemRequest) {
  auto transfer = Make({{"a", 5}, {"b", 2}, {"c", 3}, {"d", 1}});
  transfer->StartItem(0, 0);
  std::vector<oxhelper::ByteArrayTuple> records;
  const std::vector<std::string> contents = {"xy", "pqr", "z"};
  for (std::uint32_t i = 0; i < contents.size(); ++i) {
    oxdatatransceiver::ExtendedDataRecord record;
    record.key = 0xFFFFFFFFu;
    record.itemIndex = i + 1;
    record.content = oxhelper::MakeByteArrayTuple(contents[i]);
    records.push_back(record.Write());
  }
  auto chunk = Chunk("hello");
  chunk->AddParamVectorOfByteArray(ExtendedData, records);
  transfer->ProcessCommand(chunk);
  transfer->ProcessCommand(End('\x01'));

  EXPECT_EQ(Requests(wire.Sent()), std::vector<std::uint32_t>{0});
  EXPECT_EQ(ChunkWire::Values(wire.Sent(), ItemEnd), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(ChunkWire::Values(wire.Sent(), SessionEnd), std::vector<std::uint8_t>{3});
  EXPECT_EQ(FileBytes(directory / "a"), "hello");
  EXPECT_EQ(FileBytes(directory / "b"), "xy");
  EXPECT_EQ(FileBytes(directory / "c"), "pqr");
  EXPECT_EQ(FileBytes(directory / "d"), "z");
  EXPECT_EQ(events.Count(Event::ItemStarted), 1u);
  EXPECT_EQ(events.Count(Event::Completed), 4u);
  EXPECT_EQ(events.Events().back(), Event::Closed);
}

// The restart marker makes the sink create the file anew, with or without a
// status handler; only with one is it reported.
TEST_F(ReceiveFilesFromParticipantTest, ARestartMarkerCreatesTheFileAnewWithOrWithoutAHandler) {
  for (const bool withHandler : {true, false}) {
    SCOPED_TRACE(withHandler);
    options->SetFileTransferStatusHandler(withHandler ? handler : nullptr);
    WriteTestFile(directory / "a", "old content");
    auto transfer = Make({{"a", 3}});
    transfer->StartItem(0, 0);
    transfer->ProcessCommand(Chunk("xx"));
    transfer->ProcessCommand(Chunk("abc", true));
    transfer->ProcessCommand(End('\x01'));
    EXPECT_EQ(FileBytes(directory / "a"), "abc");
    EXPECT_EQ(events.Count(Event::ItemRestarted), withHandler ? 1u : 0u);
    events.Clear();
    wire.Clear();
  }
}

// Cancelling the file under way ends it without a word to the partner: its
// later end of data completes nothing. Cancelling another file changes
// nothing but the report.
TEST_F(ReceiveFilesFromParticipantTest, CancellingTheFileUnderWayEndsItQuietlyAndAnotherOnlyReports) {
  auto transfer = Make({{"a", 4}, {"b", 1}});
  transfer->StartItem(0, 0);
  transfer->ProcessCommand(Chunk("ab"));
  transfer->CancelItem(1);
  EXPECT_TRUE(transfer->IsActive());
  transfer->CancelItem(0);
  EXPECT_FALSE(transfer->IsActive());
  const std::size_t sent = wire.Sent().size();
  transfer->ProcessCommand(Chunk("cd"));
  transfer->ProcessCommand(End('\x01'));
  EXPECT_TRUE(ChunkWire::Values(wire.Sent(), ItemEnd).empty());
  EXPECT_EQ(Requests(wire.Sent()), std::vector<std::uint32_t>{0});
  EXPECT_GE(wire.Sent().size(), sent);
  EXPECT_EQ(events.Count(Event::ItemCanceled), 2u);
  EXPECT_EQ(events.Count(Event::Completed), 0u);
}

// An item's end comes once: an end of data after the sender refused the
// item (the sink removed what it had) confirms nothing, and the ignored end
// is counted in one line when the receiver goes.
TEST_F(ReceiveFilesFromParticipantTest, AnEndOfDataForAnItemThatHasEndedConfirmsNothing) {
  LogCapture log;
  auto transfer = Make({{"a", 4}});
  transfer->StartItem(0, 0);
  transfer->ProcessCommand(Chunk("ab"));
  transfer->ProcessCommand(End('\x02'));
  EXPECT_FALSE(std::filesystem::exists(directory / "a"));
  transfer->ProcessCommand(End('\x01'));
  EXPECT_EQ(ChunkWire::Values(wire.Sent(), ItemEnd), std::vector<std::uint8_t>{2});
  EXPECT_EQ(events.Count(Event::Completed), 0u);
  transfer.reset();
  EXPECT_TRUE(log.Contains(L"DataReceiver: 1 ends of data without an item under way ignored", 200));
}

// A cancelled file that was to replace an existing one leaves that file as it
// was when the transfer ends: the sink is told the cancelled item is
// incomplete.
TEST_F(ReceiveFilesFromParticipantTest, ACancelledFileLeavesTheFileItWasToReplace) {
  WriteTestFile(directory / "a", "original");
  auto transfer = Make({{"a", 9}}, true, false);
  transfer->StartItem(0, 0);
  transfer->ProcessCommand(Chunk("new da"));
  transfer->CancelItem(0);
  transfer.reset();
  EXPECT_EQ(FileBytes(directory / "a"), "original");
}

}  // namespace oxtest::datatransceiver::receive_files_from_participant_test

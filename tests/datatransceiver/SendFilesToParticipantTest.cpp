// The file sender with its file transmitter over files of a test directory,
// its messages recorded, the partner's acknowledgements handed in by the test.
#include "datatransceiver/SendFilesToParticipant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "datatransceiver/FileTransferStatusHandler.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferProgress.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ChunkWire.h"
#include "tests/datatransceiver/FileTransferReports.h"
#include "tests/datatransceiver/StatusLog.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/datatransceiver/files/SizedFile.h"
#include "tests/support/Eventually.h"

namespace oxtest::datatransceiver::send_files_to_participant_test {

using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::FileDataSourceFileListDarwin;
using oxdatatransceiver::SendFilesToParticipant;
using oxdatatransceiver::TransferControl;
using oxdatatransceiver::ChunkParam::ExtendedData;
using oxdatatransceiver::ChunkParam::ItemEnd;
using oxdatatransceiver::ChunkParam::Restart;
using oxdatatransceiver::ChunkParam::SessionEnd;
using Commands = ChunkWire::Commands;

constexpr std::uint32_t kId = 7;
constexpr std::uint32_t kKey = 0xFFFFFFFFu;

std::string Pattern(std::size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
  return bytes;
}

// A file source that gives several files in one chunk.
class PackingSource : public FileDataSourceFileListDarwin {
 public:
  using FileDataSourceFileListDarwin::FileDataSourceFileListDarwin;
  bool SupportsMultipleFilesPerChunk() override { return true; }
};

// The classical file transfer with a partner of version 2: chunks of 32,255
// bytes, each waiting for its acknowledgement.
std::shared_ptr<TransferControl> OneChunkAtATime() {
  return std::make_shared<TransferControl>(TransferControl::kTransferTypeSteered,
                                           DataTransceiverType::ClassicalFileTransfer, 2);
}

class SendFilesToParticipantTest : public testing::Test {
 protected:
  SendFilesToParticipantTest() {
    oxhelper::SetLogLevel(50);
    options->SetFileTransferStatusHandler(handler);
    events.Listen(*handler);
  }
  // The transfers' workers end before the test does: no late line or
  // request reaches the next test.
  ~SendFilesToParticipantTest() override {
    for (const std::weak_ptr<SendFilesToParticipant>& made : m_made) {
      if (const auto transfer = made.lock()) transfer->EndQuietly();
    }
  }

  // The files (name, bytes) of one group below the test directory.
  std::shared_ptr<oxdatatransceiver::FileGroups> Files(const std::vector<std::pair<std::string, std::string>>& files) {
    auto group = std::make_shared<oxdatatransceiver::FileGroup>(directory.string());
    for (const auto& [name, bytes] : files) {
      WriteTestFile(directory / name, bytes);
      group->AddFile(SizedFile(name, bytes.size()));
    }
    return std::make_shared<oxdatatransceiver::FileGroups>(group);
  }
  template <class Source = FileDataSourceFileListDarwin>
  std::shared_ptr<SendFilesToParticipant> Make(const std::vector<std::pair<std::string, std::string>>& files,
                                               std::shared_ptr<TransferControl> control = OneChunkAtATime()) {
    source = std::make_shared<Source>(kKey, Files(files), directory);
    auto transfer = std::make_shared<SendFilesToParticipant>(kId, DataTransceiverType::ClassicalFileTransfer, options,
                                                             std::move(control), wire.Send(), 5, 5, nullptr, 1,
                                                             nullptr, source);
    transfer->Start();
    m_made.push_back(transfer);
    return transfer;
  }
  // Acknowledges every chunk with data as it comes until the file's end of
  // data has gone; the chunks sent meanwhile.
  Commands AcknowledgeToTheEnd(SendFilesToParticipant& transfer, std::size_t endsBefore = 0) {
    std::size_t acknowledged = 0;
    for (;;) {
      Commands sent;
      EXPECT_TRUE(wire.WaitFor([&](const Commands& commands) {
        sent = commands;
        return ChunkWire::Values(commands, ItemEnd).size() > endsBefore ||
               DataChunks(commands) > acknowledged;
      }));
      if (DataChunks(sent) > acknowledged) {
        ++acknowledged;
        transfer.ProcessCommand(ChunkWire::Acknowledgement(kId));
        continue;
      }
      return ChunkWire::Chunks(sent);
    }
  }
  static std::size_t DataChunks(const Commands& commands) {
    std::size_t count = 0;
    for (const oxhelper::BCommand& chunk : ChunkWire::Chunks(commands)) count += ChunkWire::Data(chunk).empty() ? 0 : 1;
    return count;
  }

  const std::filesystem::path directory = MakeTestDirectory("send");
  std::shared_ptr<oxdatatransceiver::TransferParticipantOptions> options =
      std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 2);
  std::shared_ptr<oxdatatransceiver::FileTransferStatusHandler> handler =
      oxdatatransceiver::FileTransferStatusHandler::Create();
  StatusLog events;
  ChunkWire wire;
  FileTransferReports reports;
  std::shared_ptr<FileDataSourceFileListDarwin> source;

 private:
  std::vector<std::weak_ptr<SendFilesToParticipant>> m_made;
};

// The file asked for is logged, and its worker names itself.
TEST_F(SendFilesToParticipantTest, TheFileIsLoggedAndTheWorkerNamesItself) {
  LogCapture log;
  auto transfer = Make({{"a", "abc"}, {"b", "def"}, {"c", "xyz"}});
  transfer->StartItem(2, false, 0);
  EXPECT_TRUE(log.Contains(L"FileTransmitter::TransmitFile: 2", 70));
  ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return !ChunkWire::Values(sent, ItemEnd).empty(); }));
  EXPECT_TRUE(Eventually([&] { return log.Contains(L"Thread: FileDataTransmitter", 70); }));
  const Commands chunks = ChunkWire::Chunks(wire.Sent());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(ChunkWire::Data(chunks[0]), "xyz");
  EXPECT_EQ(ChunkWire::Values(wire.Sent(), ItemEnd), std::vector<std::uint8_t>{1});
}

// A file asked for while another is under way cuts that one short, without
// an abort message or report, and goes out in its place.
TEST_F(SendFilesToParticipantTest, AFileStartedWhileAnotherRunsCutsItShortWithoutAnAbort) {
  auto transfer = Make({{"big", Pattern(100000)}, {"small", "abc"}});
  transfer->StartItem(0, false, 0);
  ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return DataChunks(sent) == 1; }));
  transfer->StartItem(1, false, 0);
  const Commands chunks = AcknowledgeToTheEnd(*transfer);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(ChunkWire::Data(chunks[1]), "abc");
  EXPECT_EQ(ChunkWire::Values(wire.Sent(), ItemEnd), std::vector<std::uint8_t>{1});
  EXPECT_TRUE(ChunkWire::Values(wire.Sent(), SessionEnd).empty());
  EXPECT_EQ(events.Count(TransferStatusEvent::Aborted), 0u);
  EXPECT_TRUE(transfer->IsActive());
}

// A restart is read from the beginning whatever the offset, and only its
// first chunk carries the marker; without restart the file is read from the
// offset.
TEST_F(SendFilesToParticipantTest, ARestartIsReadFromTheBeginningAndMarkedOnItsFirstChunkOnly) {
  const std::string bytes = Pattern(70000);
  struct Case {
    bool restart;
    std::string expected;
    std::vector<std::uint8_t> markers;
  };
  for (const Case& c : {Case{true, bytes, {1}}, Case{false, bytes.substr(5), {}}}) {
    SCOPED_TRACE(c.restart);
    auto transfer = Make({{"f", bytes}});
    transfer->StartItem(0, c.restart, 5);
    const Commands chunks = AcknowledgeToTheEnd(*transfer);
    std::string received;
    for (const oxhelper::BCommand& chunk : chunks) received += ChunkWire::Data(chunk);
    EXPECT_EQ(received.size(), c.expected.size());
    EXPECT_TRUE(received == c.expected);
    EXPECT_EQ(ChunkWire::Values(chunks, Restart), c.markers);
    if (c.restart) EXPECT_EQ(ChunkWire::Byte(chunks.front(), Restart), 1);
    EXPECT_EQ(events.Count(TransferStatusEvent::ItemRestarted), c.restart ? 1u : 0u);
    transfer->EndQuietly();
    transfer.reset();
    events.Clear();
    wire.Clear();
  }
}

// The files after the last chunk's are packed into its extended data while
// each fits whole with its 12 bytes of record: 300 and 400 bytes beside a
// chunk that leaves 900 free (records of 312 and 412, 176 left); 164 bytes
// then no longer fit, 163 would. The device's own file source never packs.
TEST_F(SendFilesToParticipantTest, SmallFilesFollowingTheLastChunkArePackedWhileTheyFitWhole) {
  const auto control = [] {
    return std::make_shared<TransferControl>(TransferControl::kTransferTypeSteered, DataTransceiverType::SendFile, 3);
  };
  const std::uint32_t chunkSize = control()->GetChunkSize();
  struct Case {
    std::size_t next;
    std::vector<std::size_t> records;
    bool packing;
  };
  for (const Case& c : {Case{164, {312, 412}, true}, Case{163, {312, 412, 175}, true}, Case{163, {}, false}}) {
    SCOPED_TRACE(c.next);
    const std::vector<std::pair<std::string, std::string>> files = {{"first", Pattern(chunkSize - 900)},
                                                                    {"three", Pattern(300, 1)},
                                                                    {"four", Pattern(400, 2)},
                                                                    {"next", Pattern(c.next, 3)},
                                                                    {"after", Pattern(10, 4)}};
    auto transfer = c.packing ? Make<PackingSource>(files, control()) : Make(files, control());
    transfer->StartItem(0, false, 0);
    ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return !ChunkWire::Values(sent, ItemEnd).empty(); }));
    const Commands chunks = ChunkWire::Chunks(wire.Sent());
    ASSERT_EQ(chunks.size(), 1u);
    const auto list = chunks[0].GetParamVectorOfByteArray(ExtendedData).second;
    ASSERT_EQ(list.size(), c.records.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].first, c.records[i]);
      const oxdatatransceiver::ExtendedDataRecord record = oxdatatransceiver::ExtendedDataRecord::Read(list[i]);
      EXPECT_EQ(record.key, kKey);
      EXPECT_EQ(record.itemIndex, i + 1);
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(record.content.second.get()), record.content.first) ==
                  files[i + 1].second);
    }
    transfer->EndQuietly();
    transfer.reset();
    wire.Clear();
  }
}

// Cancelling the file being sent cuts it short without a message, marks it
// complete in the progress and reports the cancel (statistics 3).
TEST_F(SendFilesToParticipantTest, CancellingTheFileBeingSentEndsItQuietly) {
  auto transfer = Make({{"big", Pattern(100000)}});
  transfer->StartItem(0, false, 0);
  ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return DataChunks(sent) == 1; }));
  transfer->CancelItem(0);
  EXPECT_FALSE(transfer->IsActive());
  EXPECT_EQ(events.Events(), (std::vector<TransferStatusEvent>{TransferStatusEvent::Started,
                                                               TransferStatusEvent::ItemStarted,
                                                               TransferStatusEvent::ItemCanceled}));
  EXPECT_EQ(transfer->GetProgress()->GetItem(0)->GetState(), oxdatatransceiver::TransferProgress::kStateComplete);
  EXPECT_EQ(reports.Results(), std::vector<int>{3});
  EXPECT_EQ(wire.Sent().size(), 1u);
}

// Cancelling another file than the one being sent reports only the cancel:
// the file goes on and is reported when it completes (1, with its size).
// Then a cancel of the file being sent reports 3 for that file.
TEST_F(SendFilesToParticipantTest, CancellingAnotherFileLeavesTheOneBeingSentAndItsReport) {
  auto transfer = Make({{"big", Pattern(100000)}, {"other", Pattern(200000, 1)}});
  transfer->StartItem(0, false, 0);
  ASSERT_TRUE(wire.WaitFor([](const Commands& commands) { return DataChunks(commands) == 1; }));
  transfer->CancelItem(1);
  EXPECT_TRUE(transfer->IsActive());
  EXPECT_EQ(events.Count(TransferStatusEvent::ItemCanceled), 1u);
  EXPECT_NE(transfer->GetProgress()->GetItem(0)->GetState(), oxdatatransceiver::TransferProgress::kStateComplete);
  EXPECT_TRUE(reports.Get().empty());
  AcknowledgeToTheEnd(*transfer);
  ASSERT_TRUE(events.WaitForCount(TransferStatusEvent::Completed, 1));

  transfer->StartItem(1, false, 0);
  ASSERT_TRUE(wire.WaitFor([](const Commands& commands) { return DataChunks(commands) == 5; }));
  transfer->CancelItem(1);
  const auto sent = reports.Get();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].result(), 1);
  EXPECT_EQ(sent[0].firstfilesize(), 100000u);
  EXPECT_EQ(sent[1].result(), 3);
  EXPECT_EQ(sent[1].firstfilesize(), 200000u);
}

// A file that cannot be opened, or not read from the offset asked for, is
// refused (6 = 2) with nothing of it read; a restart begins at the beginning
// whatever the offset.
TEST_F(SendFilesToParticipantTest, AFileThatCannotBeOpenedOrPositionedIsRefusedUnread) {
  struct Case {
    const char* name;
    bool restart;
    std::uint64_t offset;
    std::vector<std::string> data;
    std::vector<std::uint8_t> ends;
    const wchar_t* line;
  };
  const std::vector<Case> cases = {
      {"gone", false, 0, {}, {2}, L"FileTransmitter::RunTransmission: [7] file 0 cannot be opened, refused"},
      {"directory", false, 0, {}, {2}, L"FileTransmitter::RunTransmission: [7] file 0 cannot be opened, refused"},
      {"past the end", false, 4, {}, {2},
       L"FileTransmitter::RunTransmission: [7] file 0 cannot be read from offset 4, refused"},
      {"restart past the end", true, 4, {"abc"}, {1}, nullptr},
      {"at the end", false, 3, {""}, {1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto transfer = Make({{"f", "abc"}});
    if (std::string(c.name) == "gone") std::filesystem::remove(directory / "f");
    if (std::string(c.name) == "directory") {
      std::filesystem::remove(directory / "f");
      std::filesystem::create_directory(directory / "f");
    }
    transfer->StartItem(0, c.restart, c.offset);
    ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return !ChunkWire::Values(sent, ItemEnd).empty(); }));
    std::vector<std::string> data;
    for (const oxhelper::BCommand& chunk : ChunkWire::Chunks(wire.Sent())) data.push_back(ChunkWire::Data(chunk));
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(ChunkWire::Values(wire.Sent(), ItemEnd), c.ends);
    if (c.line) EXPECT_TRUE(log.Contains(c.line, 300));
    transfer->EndQuietly();
    transfer.reset();
    wire.Clear();
    std::filesystem::remove_all(directory / "f");
  }
}

// An abort (the partner's here) reports Aborted and statistics 2.
TEST_F(SendFilesToParticipantTest, AnAbortIsReportedWithResult2) {
  auto transfer = Make({{"big", Pattern(100000)}});
  transfer->StartItem(0, false, 0);
  ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return DataChunks(sent) == 1; }));
  transfer->ProcessCommand(ChunkWire::Peer(kId, {{SessionEnd, std::string(1, '\x02')}}));
  EXPECT_EQ(events.Count(TransferStatusEvent::Aborted), 1u);
  EXPECT_EQ(reports.Results(), std::vector<int>{2});
  EXPECT_FALSE(transfer->IsActive());
}

// A transfer that goes while its file is under way (its session torn down
// before an abort reached it) reports the file aborted (2), once, with its
// size; one whose file completed, or that was ended quietly, reports nothing
// more when it goes.
TEST_F(SendFilesToParticipantTest, ATransferThatGoesWithItsFileUnderWayReportsItAborted) {
  {
    auto transfer = Make({{"big", Pattern(100000)}});
    transfer->StartItem(0, false, 0);
    ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return DataChunks(sent) == 1; }));
  }
  // The transmitter's worker may hold the transfer a moment longer (a chunk
  // on its way): the transfer goes, and reports, when the worker lets go.
  ASSERT_TRUE(Eventually([&] { return !reports.Get().empty(); }));
  const auto gone = reports.Get();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].result(), 2);
  EXPECT_EQ(gone[0].firstfilesize(), 100000u);
  wire.Clear();
  {
    auto transfer = Make({{"small", Pattern(1000)}});
    transfer->StartItem(0, false, 0);
    AcknowledgeToTheEnd(*transfer);
    ASSERT_TRUE(events.WaitForCount(TransferStatusEvent::Completed, 1));
  }
  wire.Clear();
  {
    auto transfer = Make({{"quiet", Pattern(100000)}});
    transfer->StartItem(0, false, 0);
    ASSERT_TRUE(wire.WaitFor([](const Commands& sent) { return DataChunks(sent) == 1; }));
    transfer->EndQuietly();
  }
  EXPECT_EQ(reports.Results(), (std::vector<int>{2, 1}));
}

}  // namespace oxtest::datatransceiver::send_files_to_participant_test

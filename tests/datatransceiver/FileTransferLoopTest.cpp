// Files looped through the whole transfer stack: a tree found by the
// recursive walk is sent by the device's protocol from the platform's file
// source and received by the partner's protocol into the platform's file
// sink, the commands crossing serialised between the two sides. Every file
// arrives with its size and its CRC-32 (the values below are those of
// Python's zlib.crc32 over the same bytes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/IIncomingTransfer.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/ReceiveFilesFromParticipant.h"
#include "datatransceiver/SendFilesToParticipant.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferToParticipant.h"
#include "datatransceiver/files/ChecksumFileStream.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/FileHelpers.h"
#include "datatransceiver/files/RecursiveFindFile.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ChunkCrossing.h"
#include "tests/datatransceiver/FileTransferReports.h"
#include "tests/datatransceiver/ParticipantPair.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"

namespace oxtest::datatransceiver::file_transfer_loop_test {

namespace fs = std::filesystem;
using oxdatatransceiver::DataSize;
using oxdatatransceiver::DataTransceiverType;
using oxdatatransceiver::ITransferProtocol;
using oxdatatransceiver::TransferToParticipant;

constexpr std::uint32_t kTransferId = 9;
constexpr std::uint32_t kClassicalKey = 0xFFFFFFFFu;

struct TestFile {
  std::string path;
  DataSize size;
  std::uint32_t seed;
  std::uint32_t crc;
};

const std::vector<TestFile> kFiles = {
    {"empty", 0, 1, 0x0u},
    {"one", 1, 2, 0x360c2086u},
    {"chunk", 32255, 3, 0x341ab7b5u},
    {"mib", 1u << 20, 4, 0xe062db60u},
    {"mib-and-one", (1u << 20) + 1, 5, 0x68b28817u},
    {"ten-mib", 10u << 20, 6, 0xe0ef25a0u},
    {"tree/inner/leaf", 4000, 7, 0x6ad74932u},
    {"tree/other", 70000, 8, 0x5ec92603u},
};
const std::vector<std::string> kDirectories = {"tree", "tree/inner", "tree/void"};
const std::vector<std::string> kRoots = {"empty", "one", "chunk", "mib", "mib-and-one", "ten-mib", "tree"};

// The bytes of a test file: a linear congruential sequence from its seed.
std::string Content(std::uint32_t seed, DataSize size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>((state >> 16) & 0xff);
  }
  return bytes;
}

oxdatatransceiver::Crc32Result Crc32Of(const fs::path& root, const std::string& path) {
  return oxdatatransceiver::ComputeCrc32InRoot((root / path).string(), root, nullptr, 0);
}

// The tree to send, made once per test below its home.
fs::path MakeSendTree() {
  const fs::path root = MakeTestDirectory("send");
  for (const std::string& directory : kDirectories) fs::create_directories(root / directory);
  for (const TestFile& file : kFiles) WriteTestFile(root / file.path, Content(file.seed, file.size));
  return root;
}

// Every entry below the roots, directories before their contents, as the
// walk finds them.
std::shared_ptr<oxdatatransceiver::FileGroup> Walk(const fs::path& root) {
  auto input = std::make_shared<oxdatatransceiver::FileGroup>(root.string(), kRoots);
  auto output = std::make_shared<oxdatatransceiver::FileGroup>(root.string());
  auto walk = std::make_shared<oxdatatransceiver::RecursiveFindFile>(input, output, L"Loop", false, root);
  std::promise<int> finished;
  walk->ConnectFinished([&finished](oxdatatransceiver::RecursiveFindFile&, int error) { finished.set_value(error); });
  walk->Start();
  EXPECT_EQ(finished.get_future().get(), 0);
  return output;
}

// The receiving side's list: the same entries below its own folder.
std::shared_ptr<oxdatatransceiver::FileGroups> ReceivingGroups(const oxdatatransceiver::FileGroup& found,
                                                               const fs::path& root) {
  auto group = std::make_shared<oxdatatransceiver::FileGroup>(root.string());
  for (std::size_t i = 0; i < found.GetFileCount(); ++i) {
    auto copy = oxdatatransceiver::MakeFile(found.GetFile(i)->GetPath());
    copy->Assign(*found.GetFile(i));
    group->AddFile(copy);
  }
  return std::make_shared<oxdatatransceiver::FileGroups>(group);
}

// The sender's request handler: the partner's item request starts the file
// it names.
ITransferProtocol::RequestHandler StartRequestedFile() {
  return [](const std::shared_ptr<ITransferProtocol>& protocol, std::uint32_t transferId, std::uint32_t,
            std::uint32_t index) { protocol->StartOutgoingItem(transferId, index, false, 0); };
}

// The largest chunk of data the device sent.
std::size_t LargestChunk(const ParticipantPair::Side& side) {
  std::size_t largest = 0;
  for (const oxhelper::BCommand& command : side.Sent()) {
    const oxhelper::ByteArrayTuple data = command.GetParam(oxdatatransceiver::ChunkParam::ChunkData);
    largest = std::max<std::size_t>(largest, data.first);
  }
  return largest;
}

void ExpectTreeArrived(const fs::path& sent, const fs::path& received) {
  for (const TestFile& file : kFiles) {
    SCOPED_TRACE(file.path);
    ASSERT_TRUE(fs::is_regular_file(received / file.path));
    EXPECT_EQ(fs::file_size(received / file.path), file.size);
    EXPECT_EQ(Crc32Of(sent, file.path).value, file.crc);
    const oxdatatransceiver::Crc32Result crc = Crc32Of(received, file.path);
    EXPECT_TRUE(crc.complete);
    EXPECT_EQ(crc.value, file.crc);
  }
  for (const std::string& directory : kDirectories) EXPECT_TRUE(fs::is_directory(received / directory)) << directory;
  EXPECT_TRUE(fs::is_empty(received / "tree/void"));
}

struct LoopCase {
  const char* name;
  DataTransceiverType type;
  std::int32_t version;
  std::size_t chunk;
  std::uint32_t window;
};

class FileTransferLoopTest : public testing::Test {
 protected:
  FileTransferLoopTest() { oxhelper::SetLogLevel(70); }
};

// The tree crosses whole with the classical values at versions 2 and 3 (on
// the main stream) and with the clipboard's at version 3 (on a stream of
// the transfer's own, once the partner has subscribed to it). The sender
// reports Started, each file it sends, progress and completion, then
// Closed; the receiver begins the first file only, the rest follow by
// themselves. Each file sent yields one statistics report of result 1 with
// its size.
TEST_F(FileTransferLoopTest, ATreeArrivesWithEqualSizesAndChecksums) {
  const LoopCase cases[] = {
      {"classical, version 2", DataTransceiverType::ClassicalFileTransfer, 2, 32255, 0},
      {"classical, version 3", DataTransceiverType::ClassicalFileTransfer, 3, 1u << 20, 100},
      {"clipboard, version 3", DataTransceiverType::Clipboard, 3, 1u << 20, 100},
  };
  const fs::path sendRoot = MakeSendTree();
  const std::shared_ptr<oxdatatransceiver::FileGroup> found = Walk(sendRoot);
  ASSERT_EQ(found->GetFileCount(), kFiles.size() + kDirectories.size());
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParticipantPair::Options options;
    options.version = c.version;
    if (c.type == DataTransceiverType::Clipboard) {
      options.type = c.type;
      options.streamType = TransferToParticipant::kClipboardStreamType;
      options.streamTag = TransferToParticipant::kClipboardStreamTag;
      options.kind = 3;
    }
    FileTransferReports reports;
    LogCapture log;
    ParticipantPair pair(options);
    ASSERT_TRUE(pair.Start(StartRequestedFile()));
    const fs::path receiveRoot = MakeTestDirectory(std::string("receive-") + std::to_string(&c - cases));
    auto sink = std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(ReceivingGroups(*found, receiveRoot),
                                                                               true, false, true, receiveRoot);
    auto source = std::make_shared<oxdatatransceiver::FileDataSourceFileListDarwin>(
        kClassicalKey, std::make_shared<oxdatatransceiver::FileGroups>(found), sendRoot);
    pair.partner.protocol->RegisterReceivingFiles(kTransferId, sink, {});
    std::promise<std::pair<bool, std::uint32_t>> ready;
    pair.device.protocol->RegisterSendingFiles(
        kTransferId, source, [&ready](bool enabled, std::uint32_t stream) { ready.set_value({enabled, stream}); }, {},
        {});
    if (c.type == DataTransceiverType::Clipboard) {
      pair.broker.Subscribe(kPeer, pair.broker.StreamIdOf(kDevice, TransferToParticipant::kClipboardStreamType));
    }
    std::future<std::pair<bool, std::uint32_t>> readyFuture = ready.get_future();
    ASSERT_EQ(readyFuture.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    const std::pair<bool, std::uint32_t> readied = readyFuture.get();
    ASSERT_TRUE(readied.first);
    if (c.type == DataTransceiverType::Clipboard) {
      EXPECT_NE(readied.second, pair.device.protocol->GetStreamId());
    } else {
      EXPECT_EQ(readied.second, pair.device.protocol->GetStreamId());
    }
    pair.partner.protocol->StartIncomingItem(kTransferId, 0, 0);

    const bool closed = pair.partner.fileEvents.WaitForCount(TransferStatusEvent::Closed, 1);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(pair.device.fileEvents.WaitForCount(TransferStatusEvent::Closed, 1));
    ASSERT_TRUE(pair.Settle());
    ExpectTreeArrived(sendRoot, receiveRoot);
    EXPECT_EQ(LargestChunk(pair.device), c.chunk);
    EXPECT_TRUE(log.Contains(L"DataTransmitter::InitSendAhead: [9] Using " + std::to_wstring(c.window) +
                                 L" send ahead chunks of size " + std::to_wstring(c.chunk),
                             70));

    // The files with data are sent each through its own item; the empty
    // file and the directories complete at the receiver without a request.
    std::vector<DataSize> sentSizes;
    for (const std::shared_ptr<oxdatatransceiver::File>& file : found->GetFiles()) {
      if (!file->IsDirectory() && file->GetSize() != 0) sentSizes.push_back(file->GetSize());
    }
    const std::vector<TransferStatusEvent> sender = pair.device.fileEvents.Events();
    ASSERT_FALSE(sender.empty());
    EXPECT_EQ(sender.front(), TransferStatusEvent::Started);
    EXPECT_EQ(sender.back(), TransferStatusEvent::Closed);
    EXPECT_EQ(pair.device.fileEvents.Count(TransferStatusEvent::ItemStarted), sentSizes.size());
    EXPECT_EQ(pair.device.fileEvents.Count(TransferStatusEvent::Completed), sentSizes.size());
    EXPECT_GE(pair.device.fileEvents.Count(TransferStatusEvent::Progress), sentSizes.size());
    EXPECT_EQ(pair.device.fileEvents.Count(TransferStatusEvent::Aborted), 0u);
    const std::vector<TransferStatusEvent> receiver = pair.partner.fileEvents.Events();
    EXPECT_EQ(receiver.front(), TransferStatusEvent::Started);
    EXPECT_EQ(receiver.back(), TransferStatusEvent::Closed);
    EXPECT_EQ(pair.partner.fileEvents.Count(TransferStatusEvent::ItemStarted), 1u);
    EXPECT_EQ(pair.partner.fileEvents.Count(TransferStatusEvent::Completed), found->GetFileCount());
    EXPECT_EQ(pair.partner.fileEvents.Count(TransferStatusEvent::Aborted), 0u);

    std::vector<DataSize> reported;
    for (const oxstatisticsevents::Filetransfer& report : reports.Get()) {
      EXPECT_EQ(report.result(), 1);
      EXPECT_EQ(report.transferkind(), static_cast<int>(c.type));
      reported.push_back(report.firstfilesize());
    }
    EXPECT_EQ(reported, sentSizes);
  }
}

// The classical sink (no create on selection, file by file, keeping what is
// incomplete) with the test driving every entry as the classical transfer
// does: each file selected and created in the sink, then started at both
// ends. One file resumes (kept, positioned after its received part, sent
// from that offset), one restarts (the marker re-creates it; it is read from
// its beginning whatever the offset). Every file arrives whole.
TEST_F(FileTransferLoopTest, FilesDrivenOneByOneWithAResumeAndARestartArriveWhole) {
  const fs::path sendRoot = MakeSendTree();
  const std::shared_ptr<oxdatatransceiver::FileGroup> found = Walk(sendRoot);
  const fs::path receiveRoot = MakeTestDirectory("receive");
  // The resumed file's first part is there already; the restarted one holds
  // bytes of an earlier try.
  constexpr DataSize kReceivedPart = 300000;
  const TestFile& resumed = kFiles[4];
  const TestFile& restarted = kFiles[2];
  WriteTestFile(receiveRoot / resumed.path, Content(resumed.seed, resumed.size).substr(0, kReceivedPart));
  WriteTestFile(receiveRoot / restarted.path, "an earlier try");

  ParticipantPair pair;
  ASSERT_TRUE(pair.Start());
  auto sink = std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(ReceivingGroups(*found, receiveRoot),
                                                                             false, true, false, receiveRoot);
  auto source = std::make_shared<oxdatatransceiver::FileDataSourceFileListDarwin>(
      kClassicalKey, std::make_shared<oxdatatransceiver::FileGroups>(found), sendRoot);
  pair.partner.protocol->RegisterReceivingFiles(kTransferId, sink, {});
  bool registered = false;
  pair.device.protocol->RegisterSendingFiles(
      kTransferId, source, [&registered](bool enabled, std::uint32_t) { registered = enabled; }, {}, {});
  ASSERT_TRUE(registered);

  std::size_t completed = 0;
  for (std::uint32_t i = 0; i < found->GetFileCount(); ++i) {
    const std::shared_ptr<oxdatatransceiver::File> file = found->GetFile(i);
    SCOPED_TRACE(file->GetPath());
    if (file->IsDirectory()) {
      sink->SetCurrentFileIndex(static_cast<std::int32_t>(i));
      EXPECT_TRUE(sink->CreateFile());
      continue;
    }
    pair.partner.protocol->StartIncomingItem(kTransferId, i, 0);
    bool restart = false;
    DataSize offset = 0;
    if (file->GetPath() == resumed.path) {
      ASSERT_TRUE(sink->CreateFileInternal(true));
      ASSERT_TRUE(sink->Seek(kReceivedPart));
      offset = kReceivedPart;
    } else {
      ASSERT_TRUE(sink->CreateFile());
      if (file->GetPath() == restarted.path) {
        restart = true;
        offset = 5;
      }
    }
    pair.device.protocol->StartOutgoingItem(kTransferId, i, restart, offset);
    ++completed;
    ASSERT_TRUE(pair.partner.fileEvents.WaitForCount(TransferStatusEvent::Completed, completed));
  }
  ASSERT_TRUE(pair.Settle());
  ExpectTreeArrived(sendRoot, receiveRoot);
  EXPECT_EQ(pair.partner.fileEvents.Count(TransferStatusEvent::ItemRestarted), 1u);
  EXPECT_EQ(pair.partner.fileEvents.Count(TransferStatusEvent::Aborted), 0u);
}

// Two transfers at once (version 3, chunks of 1 MiB): the process's send
// ahead gives one transmission the larger window (100) and the other the
// standard one (10); both trees arrive whole.
TEST_F(FileTransferLoopTest, TwoTransfersAtOnceShareTheSendAheadAndBothArriveWhole) {
  const fs::path sendRoot = MakeSendTree();
  const std::shared_ptr<oxdatatransceiver::FileGroup> found = Walk(sendRoot);
  LogCapture log;
  ParticipantPair pair;
  ASSERT_TRUE(pair.Start(StartRequestedFile()));
  const std::uint32_t ids[] = {kTransferId, kTransferId + 1};
  std::vector<fs::path> receiveRoots;
  for (const std::uint32_t id : ids) {
    receiveRoots.push_back(MakeTestDirectory("receive-" + std::to_string(id)));
    pair.partner.protocol->RegisterReceivingFiles(
        id,
        std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(ReceivingGroups(*found, receiveRoots.back()),
                                                                       true, false, true, receiveRoots.back()),
        {});
    pair.device.protocol->RegisterSendingFiles(
        id,
        std::make_shared<oxdatatransceiver::FileDataSourceFileListDarwin>(
            kClassicalKey, std::make_shared<oxdatatransceiver::FileGroups>(found), sendRoot),
        {}, {}, {});
  }
  for (const std::uint32_t id : ids) pair.partner.protocol->StartIncomingItem(id, 0, 0);
  ASSERT_TRUE(pair.partner.fileEvents.WaitForCount(TransferStatusEvent::Closed, 2));
  ASSERT_TRUE(pair.device.fileEvents.WaitForCount(TransferStatusEvent::Closed, 2));
  ASSERT_TRUE(pair.Settle());
  for (const fs::path& root : receiveRoots) {
    SCOPED_TRACE(root.string());
    ExpectTreeArrived(sendRoot, root);
  }
  const auto window = [&log](std::uint32_t id, std::uint32_t chunks) {
    return log.Contains(L"DataTransmitter::InitSendAhead: [" + std::to_wstring(id) + L"] Using " +
                            std::to_wstring(chunks) + L" send ahead chunks of size 1048576",
                        70);
  };
  EXPECT_TRUE((window(ids[0], 100) && window(ids[1], 10)) || (window(ids[0], 10) && window(ids[1], 100)));
}

// The partner's chunk peer, written from the wire tables alone, on the other
// side: it receives the tree file by file from the device's file sender, and
// sends it file by file into the device's file receiver, packing the small
// files that fit behind a file's last chunk and restarting one file. Every
// file arrives whole each way.
class FileTransferLoopWithChunkPeerTest : public FileTransferLoopTest {
 protected:
  static std::shared_ptr<oxdatatransceiver::TransferParticipantOptions> Options() {
    return std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, nullptr, 3);
  }
  static std::shared_ptr<oxdatatransceiver::TransferControl> Control() {
    return std::make_shared<oxdatatransceiver::TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3);
  }
  static const TestFile& FileAt(const std::string& path) {
    for (const TestFile& file : kFiles) {
      if (file.path == path) return file;
    }
    ADD_FAILURE() << path;
    return kFiles.front();
  }
};

TEST_F(FileTransferLoopWithChunkPeerTest, TheDevicesSenderDeliversEveryFileToThePeer) {
  const fs::path sendRoot = MakeSendTree();
  const std::shared_ptr<oxdatatransceiver::FileGroup> found = Walk(sendRoot);
  ChunkCrossing crossing(peers::ChunkPeer::Options{});
  auto source = std::make_shared<oxdatatransceiver::FileDataSourceFileListDarwin>(
      kClassicalKey, std::make_shared<oxdatatransceiver::FileGroups>(found), sendRoot);
  auto transfer = std::make_shared<oxdatatransceiver::SendFilesToParticipant>(
      7, DataTransceiverType::ClassicalFileTransfer, Options(), Control(), crossing.DeviceSend(), 5, 5, nullptr, 1,
      nullptr, source);
  crossing.protocol->Add(7, std::static_pointer_cast<oxdatatransceiver::IOutgoingTransfer>(transfer));
  transfer->Start();
  for (std::uint32_t i = 0; i < found->GetFileCount(); ++i) {
    const std::shared_ptr<oxdatatransceiver::File> file = found->GetFile(i);
    if (file->IsDirectory()) continue;
    SCOPED_TRACE(file->GetPath());
    const std::size_t ends = crossing.peer.ItemEnds().size();
    const std::size_t received = crossing.peer.ReceivedData().size();
    transfer->StartItem(i, false, 0);
    ASSERT_TRUE(crossing.peer.Wait([&] { return crossing.peer.ItemEnds().size() > ends; }));
    crossing.Settle();
    const peers::WireBytesT all = crossing.peer.ReceivedData();
    const std::string arrived(all.begin() + static_cast<std::ptrdiff_t>(received), all.end());
    const TestFile& sent = FileAt(file->GetPath());
    EXPECT_EQ(arrived.size(), sent.size);
    EXPECT_TRUE(arrived == Content(sent.seed, sent.size));
    EXPECT_EQ(crossing.peer.ItemEnds().back(), 1);
  }
  EXPECT_EQ(crossing.peer.Unparsed(), 0u);
}

TEST_F(FileTransferLoopWithChunkPeerTest, ThePeersSenderDeliversEveryFileToTheDevice) {
  const fs::path sendRoot = MakeSendTree();
  const std::shared_ptr<oxdatatransceiver::FileGroup> found = Walk(sendRoot);
  const fs::path receiveRoot = MakeTestDirectory("receive");
  peers::ChunkPeer::Options options;
  options.chunkSize = 65536;
  options.window = 10;
  // The device's completion of an item it received is no end of data the
  // peer must answer.
  options.completeOnEndOfData = false;
  ChunkCrossing crossing(options);
  auto sink = std::make_shared<oxdatatransceiver::FileDataSinkFileListDarwin>(ReceivingGroups(*found, receiveRoot),
                                                                             true, false, true, receiveRoot);
  auto transfer = std::make_shared<oxdatatransceiver::ReceiveFilesFromParticipant>(7, Options(), Control(),
                                                                                   crossing.DeviceSend(), 5, 1, sink);
  crossing.protocol->Add(7, std::static_pointer_cast<oxdatatransceiver::IIncomingTransfer>(transfer));
  transfer->Start();
  transfer->StartItem(0, 0);

  // The peer answers each item request with the file, packing the files
  // that follow while each fits whole (its record: 12 bytes more) beside
  // the last chunk; the file "mib" is sent as a restart.
  std::size_t served = 0;
  std::size_t packed = 0;
  const auto sendable = [&found](std::uint32_t index) {
    const std::shared_ptr<oxdatatransceiver::File> file = found->GetFile(index);
    return file && !file->IsDirectory() && file->GetSize() != 0;
  };
  while (true) {
    ASSERT_TRUE(crossing.peer.Wait(
        [&] { return crossing.peer.ItemRequests().size() > served || !crossing.peer.SessionEnds().empty(); }));
    if (crossing.peer.ItemRequests().size() <= served) break;
    const std::uint32_t index = crossing.peer.ItemRequests()[served++].second;
    ASSERT_TRUE(sendable(index)) << index;
    const TestFile& file = FileAt(found->GetFile(index)->GetPath());
    const std::string bytes = Content(file.seed, file.size);
    peers::ChunkPeer::Item item;
    item.data.assign(bytes.begin(), bytes.end());
    item.restart = file.path == "mib";
    DataSize used = (file.size - 1) % options.chunkSize + 1;
    for (std::uint32_t next = index + 1; sendable(next); ++next) {
      const TestFile& small = FileAt(found->GetFile(next)->GetPath());
      if (used + small.size + 12 >= options.chunkSize) break;
      const std::string content = Content(small.seed, small.size);
      item.extendedData.push_back(peers::ChunkPeer::WriteRecord({kClassicalKey, next, {content.begin(), content.end()}}));
      used += small.size + 12;
      ++packed;
    }
    crossing.peer.SendItem(std::move(item));
  }
  crossing.Settle();
  EXPECT_EQ(crossing.peer.SessionEnds(), std::vector<std::uint8_t>{3});
  std::size_t withData = 0;
  for (std::uint32_t i = 0; i < found->GetFileCount(); ++i) withData += sendable(i) ? 1 : 0;
  EXPECT_EQ(served + packed, withData);
  EXPECT_EQ(crossing.Unparsed(), 0);
  ExpectTreeArrived(sendRoot, receiveRoot);
}

}  // namespace oxtest::datatransceiver::file_transfer_loop_test

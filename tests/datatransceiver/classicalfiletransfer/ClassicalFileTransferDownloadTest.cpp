// A partner's download from the serving instance, through the real transfer
// engine and a commands service as in the program (every partner command
// runs on its worker), the partner's side played by hand: its request, its
// decisions on each announced file, its acknowledgements. Two files arrive
// intact, each announced only after the previous one is complete; a tree is
// announced directory before contents; the resume decision on the device's
// CRC-32; the legacy partner's chunks and acknowledgements; the partner's
// aborts and errors; and nothing outside the documents folder announced or
// read.
#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/DeviceDescription.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationOutgoingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoingServer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/OutgoingTransferObjectDouble.h"
#include "tests/datatransceiver/classicalfiletransfer/RecordingServerStatusHandler.h"
#include "tests/datatransceiver/TestProtocol.h"
#include "tests/datatransceiver/files/ConfinedHome.h"

namespace oxdatatransceiver {
namespace {

namespace fs = std::filesystem;
using oxhelper::BCommand;
using oxtest::Eventually;

// The id before the first one used: RequestDownload and Transfer both raise the operation before
// building anything with it, so a test's first operation is 0x6601.
constexpr std::uint32_t kDownloadTestOperation = 0x6600;
// One transfer id serves the request, the transfers built by hand and the chunk acknowledgements.
// Acknowledge names this same id, so a transfer made with another would not be the one
// acknowledged.
constexpr std::uint32_t kDownloadTestTransfer = 0x99;
constexpr std::size_t kDownloadTestMiB = 1u << 20;

// Computes the CRC-32 with Boost, apart from the code under test, both for the sum expected in an
// announcement and for the sum the partner sends when it resumes.
std::uint32_t DownloadTestCrc(const std::string& bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

// Bytes that differ at every offset that matters.
std::string DownloadTestBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // A linear congruential generator in unsigned 32-bit arithmetic, where the wraparound is
  // intended. The same size and seed give the same bytes on each run, and different seeds keep two
  // files of one test from being mistaken for each other.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of the state, because the low bits of such a generator repeat soon: its
    // lowest byte has a period of at most 256, which would make chunks starting at different
    // offsets look alike.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// An engine that refuses every sending registration.
class ClassicalDownloadTestRefusingProtocol : public oxtest::datatransceiver::TestProtocol {
 public:
  // Answers ready(false, 0) before it returns, so the transfer learns of the refusal while it is
  // still inside its own call to register.
  void RegisterSendingFiles(std::uint32_t, std::shared_ptr<IFileDataSource>, ReadyCallback ready, SendFunction,
                            ProgressCallback) override {
    ++registrations;
    if (ready) ready(false, 0);
  }
  int registrations = 0;
};

// The fixture behind these tests. The test thread plays the partner: it builds commands and hands
// them through Run to the service's worker, where the instance handles them. What the instance
// sends is taken from the session's socket into got, in order of arrival, and the tests read got
// through cursors of their own. The instance, its options and the handler share one service, which
// has to outlive the work posted to it.
class ClassicalDownloadTest : public oxtest::ConfinedHome {
 protected:
  void SetUp() override {
    ConfinedHome::SetUp();
    oxhelper::SetLogLevel(50);
    service->Start();
    // Version 3 is the default for the tests; the legacy test calls Make(2) as its first step,
    // before it queues a transfer.
    Make(3);
  }
  void TearDown() override {
    // The order matters here. The abort runs on the worker, so the service must still be running,
    // and Run returns only once the abort is done. Then the instance goes, then the service, and
    // the folders of ConfinedHome last. The check covers a SetUp that ended before Make.
    if (instance) Run([this] { instance->AbortAllTransfers(); });
    instance.reset();
    service->Stop();
    ConfinedHome::TearDown();
  }

  // Builds fresh options and a fresh instance around the same session, handler and service.
  // Handler and service are set on the options first, because the protocol and the instance are
  // constructed from them.
  void Make(std::int32_t version) {
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(session.options, version);
    options->SetServerStatusHandler(handler);
    options->SetCommandsService(service);
    instance = std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
        options, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options, service), service);
  }

  // Runs on the commands service's worker, as the partner's commands do.
  void Run(std::function<void()> task) {
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. Sharing also keeps it alive until set_value has returned on the worker, even if
    // the waiting thread has already gone on.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    service->Post([task, done] {
      task();
      done->set_value();
    });
    // Blocks until the task has run, so its effects on the worker are visible to the test
    // afterwards. Called from the worker itself, this would wait for a task queued behind it and
    // never return.
    ran.wait();
  }
  // Returns once the instance has processed the command. Work it started on other threads, such as
  // the walk, may still be going on, which is why the tests wait for replies with Next.
  void Send(const std::shared_ptr<BCommand>& command) {
    Run([this, command] { instance->ProcessClassicalCommand(command); });
  }
  // Chunk commands enter through ProcessCommand, the classical ones through
  // ProcessClassicalCommand.
  void SendEngine(const std::shared_ptr<BCommand>& command) {
    Run([this, command] { instance->ProcessCommand(command); });
  }
  // A command of the partner's current request.
  std::shared_ptr<BCommand> Command(std::uint8_t type) const {
    auto command = std::make_shared<BCommand>(type);
    command->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
    // Uses the operation current at the time of the call, so a command built after a new request
    // or a new Transfer addresses that one, and no longer the one before.
    command->AddParamUInt(ClassicalFileTransferParam::OperationId, operation);
    return command;
  }
  // A new request (a new operation id: the queue ignores the ids it dropped).
  void RequestDownload(const std::vector<std::string>& items, const std::string& path = "/") {
    // Raised before Command is called, which copies the new id into the request.
    ++operation;
    auto request = Command(ClassicalFileTransferCommandType::OutgoingTransfer);
    request->AddParamUInt(ClassicalFileTransferParam::TransferId, kDownloadTestTransfer);
    if (const auto serialization = options->GetSerialization()) {
      serialization->AddPathList(*request, items);
    }
    AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Directory, path);
    Send(request);
  }
  // The partner's decision on the announced file.
  void Decide(std::optional<std::int32_t> type, std::optional<std::uint64_t> offset = std::nullopt,
              std::optional<std::uint32_t> crc = std::nullopt) {
    // Each field is added only when given. Decide(5) sends a type alone, and Decide(std::nullopt)
    // sends a decision with no field besides the protocol value and the operation id, which is the
    // case "no type" of the resume test.
    auto decision = Command(ClassicalFileTransferCommandType::NewFile);
    if (type) decision->AddParamInt(ClassicalFileTransferParam::ResumeType, *type);
    if (offset) decision->AddParamUInt64(ClassicalFileTransferParam::StartOffset, *offset);
    if (crc) decision->AddParamUInt(ClassicalFileTransferParam::Crc, *crc);
    Send(decision);
  }
  // In these tests true ends the whole transfer, while false gives up only the current file and
  // lets the next one be announced.
  void Abort(std::optional<bool> all) {
    auto abort = Command(ClassicalFileTransferCommandType::Abort);
    if (all) abort->AddParamByte(ClassicalFileTransferParam::AbortFlag, *all ? 1 : 0);
    Send(abort);
  }
  void Error(std::int32_t type, std::int32_t code = 0) {
    auto error = Command(ClassicalFileTransferCommandType::Error);
    error->AddParamInt(ClassicalFileTransferParam::ErrorType, type);
    error->AddParamInt(ClassicalFileTransferParam::Result, code);
    Send(error);
  }
  // The partner's engine acknowledges a chunk.
  void Acknowledge() {
    auto ack = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
    ack->AddParamUInt(ChunkParam::TransferId, kDownloadTestTransfer);
    ack->AddParamUInt(ChunkParam::SecondRequestValue, 0);
    ack->AddParamByte(ChunkParam::Acknowledgement, 0);
    ack->AddParamByte(ChunkParam::TransferKind, 2);
    SendEngine(ack);
  }

  // What the partner got, kept in order.
  void Collect() {
    // TakeNew hands over what came since the last call, so got holds the whole sequence until a
    // test clears it. A test that clears got must also set its cursor back to 0, since cursors are
    // indexes into it.
    for (BCommand& command : session.socket->TakeNew()) got.push_back(std::move(command));
  }
  // The next command of the partner of the type after `from`, once it came;
  // `from` moves past it.
  std::optional<BCommand> Next(std::uint8_t type, std::size_t& from) {
    std::optional<BCommand> found;
    // Each try collects again and searches from the same place, because the cursor moves only on a
    // match. Commands of other types in between are passed over for this cursor, so a test that
    // also needs those keeps a second one. If nothing comes in time the result is empty and the
    // cursor stays where it was.
    Eventually([&] {
      Collect();
      for (std::size_t i = from; i < got.size(); ++i) {
        // Chunk commands are matched by type alone; for the other types the command class must be
        // 4 as well, so a command of another class with the same type number is not taken for a
        // classical one.
        if (got[i].GetCommandType() == type && (type == kChunkCommandType || got[i].GetCommandClass() == 4)) {
          // A copy, not a reference: a later Collect may grow got and move its elements.
          found = got[i];
          from = i + 1;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The types the partner got so far (the walk's counts aside).
  std::vector<std::uint8_t> TypesSoFar(bool withChunks = false) {
    // Takes what has arrived without waiting for more, so an exact list is meaningful only after
    // Next has seen the command expected to be the last.
    Collect();
    std::vector<std::uint8_t> types;
    // The walk's counts aside.
    for (const BCommand& command : got)
      if ((withChunks || command.GetCommandType() != kChunkCommandType) && command.GetCommandType() != 207)
        types.push_back(command.GetCommandType());
    return types;
  }
  // A data chunk's bytes (the engine's, or the legacy PublishFileChunk's).
  static std::string Data(const BCommand& command, std::uint8_t id) {
    const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
    // A length of zero gives an empty string without using the pointer.
    return bytes.first == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
  }
  // Receives the current file's data chunks (the engine's form), each
  // acknowledged, until `size` bytes came; the first chunk's restart mark.
  std::string ReceiveFile(std::size_t size, std::size_t& from, bool* restart = nullptr) {
    std::string bytes;
    bool first = true;
    // Ends when enough bytes came or when Next gives up. In the second case the short string is
    // returned and the caller's comparison fails, so a stalled transfer shows as a mismatch and
    // not as a hang.
    while (bytes.size() < size) {
      const std::optional<BCommand> chunk = Next(kChunkCommandType, from);
      if (!chunk) break;
      // Chunk commands that carry no data are neither counted nor acknowledged.
      if (!chunk->HasParam(ChunkParam::DataChunk)) continue;
      // Only the first data chunk tells whether the device began the file anew. A chunk without
      // the mark counts as no restart.
      if (first && restart) *restart = ReadChunkByte(*chunk, ChunkParam::Restart).value_or(0) == 1;
      first = false;
      bytes += Data(*chunk, ChunkParam::ChunkData);
      Acknowledge();
    }
    return bytes;
  }
  void Write(const std::string& name, const std::string& bytes) const {
    // Creates the folders on the way, so a name such as "sub/b" needs no preparation.
    fs::create_directories((documents_ / name).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the request that follows.
    std::ofstream(documents_ / name, std::ios::binary) << bytes;
  }
  // A transfer made as an allowed request makes it, over the documents
  // folder, with the object and the protocol given.
  std::shared_ptr<ClassicalFileTransferOperationOutgoingTransfer> Transfer(
      std::shared_ptr<ClassicalFileTransferOutgoing> object, std::shared_ptr<ITransferProtocol> protocol,
      const std::string& target, const std::vector<std::string>& names,
      std::size_t mostEntries = ClassicalFileTransferOperationOutgoingTransfer::kMostEntries) {
    const auto root = ClassicalFileTransferPathResolver::ForServerRoot();
    // A null object stands for the server's own one; the upload test passes a double for the
    // client's side.
    if (!object) object = std::make_shared<ClassicalFileTransferOutgoingServer>(options, root);
    // Takes a new operation id like RequestDownload does, so Command and Decide then speak to this
    // transfer. The caller still has to enqueue it, on the worker through Run.
    auto transfer = ClassicalFileTransferOperationOutgoingTransfer::Create(
        options, root.Join("/"), root.GetRootText(), target, names, std::move(object), std::move(protocol),
        ++operation, kDownloadTestTransfer, root.GetRoot(), mostEntries);
    transfer->SetQueue(instance->GetOperationQueue());
    return transfer;
  }
  // The partner can see the end command before the operation has left the queue, so the tests poll
  // this through Eventually instead of reading it once.
  bool QueueEmpty() const { return instance->GetOperationQueue()->Size() == 0; }
  // Compares the whole line, so the expected text must match to the last character, including the
  // trailing space in "OnDirectoryHandled ".
  bool Called(const std::string& call) const {
    for (const std::string& line : handler->Calls())
      if (line == call) return true;
    return false;
  }

  oxtest::ClassicalSessionOptions session{false};
  std::shared_ptr<oxtest::RecordingServerStatusHandler> handler = std::make_shared<oxtest::RecordingServerStatusHandler>();
  std::shared_ptr<DataTransceiverCommandsService> service =
      std::make_shared<DataTransceiverCommandsService>(L"ClassicalDownloadTest");
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> instance;
  std::vector<BCommand> got;
  std::uint32_t operation = kDownloadTestOperation;
  oxtest::LogCapture log;
};

TEST_F(ClassicalDownloadTest, TwoFilesArriveIntactTheSecondAnnouncedOnlyOnceTheFirstIsComplete) {
  // 2 MiB and 77 bytes need at least three chunks of 1 MiB at most, so the file cannot arrive in
  // one piece and the acknowledgements between chunks matter.
  const std::string a = DownloadTestBytes(2 * kDownloadTestMiB + 77, 1);
  const std::string b = DownloadTestBytes(1000, 2);
  Write("a", a);
  Write("sub/b", b);
  RequestDownload({"a", "sub/b"});
  std::size_t at = 0;
  const std::optional<BCommand> begin = Next(204, at);
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->GetParamUInt(36).second, operation);
  EXPECT_TRUE(begin->HasParam(246));

  const std::optional<BCommand> first = Next(205, at);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetParamUInt(36).second, operation);
  EXPECT_EQ(first->GetParamUInt(18).second, 1u);
  EXPECT_EQ(first->GetParamUInt(29).second, DownloadTestCrc(a));
  EXPECT_EQ(GetClassicalFileTransferPath(*first, ClassicalFileTransferPath::Item), "a");
  ASSERT_NE(options->GetSerialization()->GetFile(*first), nullptr);
  EXPECT_EQ(options->GetSerialization()->GetFile(*first)->GetSize(), a.size());

  Decide(1, 0);
  // A cursor of its own for the chunks leaves at just behind the first announcement. The next
  // search for 205 therefore also covers the commands among the chunks, and a second file
  // announced too early would be found there, leaving at below chunks.
  std::size_t chunks = at;
  EXPECT_EQ(ReceiveFile(a.size(), chunks), a);
  const std::optional<BCommand> second = Next(205, at);
  ASSERT_TRUE(second);
  // Announced after the first file's last chunk.
  EXPECT_GT(at, chunks);
  EXPECT_EQ(second->GetParamUInt(18).second, 2u);
  EXPECT_EQ(GetClassicalFileTransferPath(*second, ClassicalFileTransferPath::Item), "sub/b");
  Decide(1, 0);
  chunks = at;
  EXPECT_EQ(ReceiveFile(b.size(), chunks), b);
  ASSERT_TRUE(Next(210, at));
  EXPECT_TRUE(Eventually([&] { return QueueEmpty(); }));
  EXPECT_TRUE(Called("OnTransferOperationEnded 1"));
  // Every chunk of 1 MiB at most, as the engine cut it.
  for (const BCommand& command : got)
    if (command.GetCommandType() == kChunkCommandType) EXPECT_LE(Data(command, ChunkParam::ChunkData).size(), kDownloadTestMiB);
}

TEST_F(ClassicalDownloadTest, ATreeIsAnnouncedDirectoryBeforeContentsAndAnEmptyOneEndsTheTransfer) {
  fs::create_directories(documents_ / "e");
  RequestDownload({"e"});
  std::size_t at = 0;
  ASSERT_TRUE(Next(210, at));
  EXPECT_EQ(TypesSoFar(), (std::vector<std::uint8_t>{204, 208, 210}));
  // Copied out of got, which is cleared further down.
  const BCommand directory = *std::find_if(got.begin(), got.end(), [](const BCommand& c) { return c.GetCommandType() == 208; });
  EXPECT_EQ(directory.GetParamStringA(37).second, "e");
  EXPECT_TRUE(directory.HasParam(34));
  EXPECT_TRUE(directory.HasParam(246));
  EXPECT_TRUE(Eventually([&] { return QueueEmpty(); }));
  EXPECT_TRUE(Called("OnDirectoryHandled "));

  got.clear();
  fs::create_directories(documents_ / "t/u");
  Write("t/u/f", "x");
  RequestDownload({"t"});
  // Goes with the clear above: the old cursor would point past the new commands.
  at = 0;
  ASSERT_TRUE(Next(205, at));
  // Directories carry their path in parameter 37 and files in 39; both go into one list so that
  // their order relative to each other can be compared.
  std::vector<std::string> order;
  for (const BCommand& command : got) {
    if (command.GetCommandType() == 208) order.push_back(command.GetParamStringA(37).second);
    if (command.GetCommandType() == 205) order.push_back(command.GetParamStringA(39).second);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"t", "t/u", "t/u/f"}));
  Decide(1, 0);
  std::size_t chunks = at;
  EXPECT_EQ(ReceiveFile(1, chunks), "x");
  EXPECT_TRUE(Next(210, at));
}

// The partner's decision on a file of 3 MiB: where the device starts it.
TEST_F(ClassicalDownloadTest, TheDecisionStartsTheFileWhereTheDevicesChecksumAllows) {
  const std::string f = DownloadTestBytes(3 * kDownloadTestMiB, 3);
  Write("f", f);
  // The last two fields are the outcome: from is the offset of the first byte sent, restart the
  // mark expected on the first chunk.
  struct Case {
    const char* name;
    std::optional<std::int32_t> type;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint32_t> crc;
    std::size_t from;
    bool restart;
  };
  // The sum of the part the partner says it already has, here bytes 0 to 1048575, not of the whole
  // file.
  const std::uint32_t firstMiB = DownloadTestCrc(f.substr(0, kDownloadTestMiB));
  // With the equal sum the device sends from 1048576 on, leaving 2097152 bytes. With the sum
  // missing, 0 or wrong, or with an offset of 3145729 in a file of 3145728 bytes, it starts at 0
  // and sets the mark. Type 1 takes offset 5 without a sum, and a decision without a type starts
  // at 0; neither sets the mark.
  const Case cases[] = {
      {"resume, equal sum", 3, kDownloadTestMiB, firstMiB, kDownloadTestMiB, false},
      {"resume, no sum", 3, kDownloadTestMiB, std::nullopt, 0, true},
      {"resume, sum 0", 3, kDownloadTestMiB, 0u, 0, true},
      {"resume, wrong sum", 3, kDownloadTestMiB, firstMiB ^ 1u, 0, true},
      {"resume past the end", 3, f.size() + 1, DownloadTestCrc(f), 0, true},
      {"from an offset", 1, 5, std::nullopt, 5, false},
      {"no type", std::nullopt, std::nullopt, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    // Discards what the previous case left in the socket, such as late counts of its walk, so that
    // got starts with this request.
    session.socket->TakeNew();
    RequestDownload({"f"});
    std::size_t at = 0;
    ASSERT_TRUE(Next(205, at));
    Decide(c.type, c.offset, c.crc);
    bool restart = false;
    std::size_t chunks = at;
    EXPECT_EQ(ReceiveFile(f.size() - c.from, chunks, &restart), f.substr(c.from));
    EXPECT_EQ(restart, c.restart);
    ASSERT_TRUE(Next(210, at));
    // The next case may only begin once this operation has left the queue, or its request would
    // meet the old one.
    ASSERT_TRUE(Eventually([&] { return QueueEmpty(); }));
  }
}

TEST_F(ClassicalDownloadTest, ASkippedFileSendsNothingAndWaitsForThePartnersAbort) {
  Write("a", "aaaa");
  Write("b", "bbbb");
  RequestDownload({"a", "b"});
  std::size_t at = 0;
  ASSERT_TRUE(Next(205, at));
  // Type 5 skips the file. The server's side then sends nothing on its own, unlike the upload in
  // the next test.
  Decide(5);
  // Nothing of a; the device waits: b is announced once the partner aborts a.
  Abort(false);
  const std::optional<BCommand> second = Next(205, at);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetParamStringA(39).second, "b");
  for (std::size_t i = 0; i < at; ++i) EXPECT_NE(got[i].GetCommandType(), kChunkCommandType);
  // The two announcements follow each other directly, with no end and no error between them.
  EXPECT_EQ(TypesSoFar(), (std::vector<std::uint8_t>{204, 205, 205}));
  // A decision twice for b counts once.
  Decide(1, 0);
  Decide(1, 0);
  std::size_t chunks = at;
  EXPECT_EQ(ReceiveFile(4, chunks), "bbbb");
  ASSERT_TRUE(Next(210, at));
}

// The client's upload that skips a file goes on with the next one: the
// receiver was told to wait for it.
TEST_F(ClassicalDownloadTest, AnUploadThatSkipsAFileAnnouncesTheNext) {
  Write("a", "aaaa");
  Write("b", "bbbb");
  const auto transfer =
      Transfer(std::make_shared<oxtest::OutgoingTransferObjectDouble>(options, ClassicalFileTransferBase::kOutgoingClient),
               instance->GetProtocol(), "/there", {"a", "b"});
  // Enqueued on the worker, where the partner's commands to this transfer run too.
  Run([&] { instance->GetOperationQueue()->Enqueue(transfer); });
  std::size_t at = 0;
  const std::optional<BCommand> request = Next(203, at);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetParamUInt(33).second, kDownloadTestTransfer);
  EXPECT_EQ(GetClassicalFileTransferPath(*request, ClassicalFileTransferPath::Target), "/there");
  // The upload has only asked so far; the partner's answer of this type lets it go on to the first
  // announcement.
  Send(Command(ClassicalFileTransferCommandType::OutgoingTransfer));
  const std::optional<BCommand> first = Next(205, at);
  ASSERT_TRUE(first);
  // The upload announces a sum of 0, where the server's download announces the CRC-32 of the file.
  EXPECT_EQ(first->GetParamUInt(29).second, 0u);
  EXPECT_EQ(first->GetParamStringA(39).second, "/there/a");
  Decide(5);
  // Here this side sends 254 itself, with 0 in parameter 17, and announces the next file without
  // an Abort from the partner.
  const std::optional<BCommand> skipped = Next(254, at);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->GetParamByte(17).second, 0);
  const std::optional<BCommand> second = Next(205, at);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetParamStringA(39).second, "/there/b");
  Decide(1, 0);
  std::size_t chunks = at;
  EXPECT_EQ(ReceiveFile(4, chunks), "bbbb");
  ASSERT_TRUE(Next(210, at));
}

TEST_F(ClassicalDownloadTest, ARegistrationTheEngineRefusesEndsTheTransferWithoutABegin) {
  Write("a", "aaaa");
  const auto protocol = std::make_shared<ClassicalDownloadTestRefusingProtocol>();
  const auto transfer = Transfer(nullptr, protocol, std::string(), {"a"});
  // A queue of the test's own, so its size shows this transfer and nothing else.
  ClassicalFileTransferOperationQueue queue;
  Run([&] { queue.Enqueue(transfer); });
  // Checked without polling: the refusal comes back inside the registration, so by the time Run
  // returns the transfer has finished and left the queue.
  EXPECT_EQ(protocol->registrations, 1);
  EXPECT_TRUE(transfer->IsFinished());
  EXPECT_EQ(queue.Size(), 0u);
  // The end is sent even so, but no 204 before it, since the begin reply depends on a registration
  // that succeeded.
  EXPECT_EQ(TypesSoFar(), (std::vector<std::uint8_t>{210}));
  // A later 202 registers nothing anew.
  Run([&] { transfer->ProcessCommand(Command(ClassicalFileTransferCommandType::OutgoingTransfer)); });
  EXPECT_EQ(protocol->registrations, 1);
}

TEST_F(ClassicalDownloadTest, ThePartnersAbortsAndErrorsEndTheFileOrTheTransfer) {
  Write("a", "aaaa");
  Write("b", "bbbb");
  {
    SCOPED_TRACE("abort all: stopped, the end still sent");
    RequestDownload({"a", "b"});
    std::size_t at = 0;
    ASSERT_TRUE(Next(205, at));
    Abort(true);
    ASSERT_TRUE(Next(210, at));
    EXPECT_TRUE(Eventually([&] { return QueueEmpty(); }));
    EXPECT_EQ(TypesSoFar(), (std::vector<std::uint8_t>{204, 205, 210}));
  }
  {
    SCOPED_TRACE("refused: finished without the end");
    got.clear();
    // Forgets the calls of the block above, so that Called below can only find those of this
    // request.
    handler->Clear();
    RequestDownload({"a", "b"});
    std::size_t at = 0;
    ASSERT_TRUE(Next(205, at));
    Error(ClassicalFileTransferErrorType::Refused);
    // No end command comes in this case, so the empty queue is the only sign to wait for.
    EXPECT_TRUE(Eventually([&] { return QueueEmpty(); }));
    EXPECT_TRUE(Called("OnRequestRefused 3"));
    EXPECT_EQ(TypesSoFar(), (std::vector<std::uint8_t>{204, 205}));
  }
  {
    SCOPED_TRACE("the partner cannot make the file: skipped, nothing sent");
    got.clear();
    RequestDownload({"a", "b"});
    std::size_t at = 0;
    ASSERT_TRUE(Next(205, at));
    // The error by itself does not bring the next file; the Abort(false) after it does, as with a
    // skipped file.
    Error(ClassicalFileTransferErrorType::TargetDirectoryFailed, 5);
    Abort(false);
    const std::optional<BCommand> second = Next(205, at);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetParamStringA(39).second, "b");
    // Counts chunk commands too, so even a single chunk of the file refused by the partner would
    // show in the list.
    EXPECT_EQ(TypesSoFar(true), (std::vector<std::uint8_t>{204, 205, 205}));
    // The second file still waits for a decision; the abort ends the transfer so that the block
    // leaves nothing queued.
    Abort(true);
    ASSERT_TRUE(Next(210, at));
  }
}

// The commands service's worker never waits for the walk: while the walk
// runs and has found nothing yet (held here in its begin reply), the
// partner's Abort runs and ends the transfer.
TEST_F(ClassicalDownloadTest, AnAbortEndsTheTransferWhileTheWalkHasFoundNothingYet) {
  Write("a", "aaaa");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> reached;
  std::atomic<bool> held{false};
  session.socket->beforeSend = [&, released](const BCommand& command) {
    // Holds only the first 204. The exchange is reached for that type alone and returns true from
    // the second time on, so reached is set once; setting a promise twice would throw.
    if (command.GetCommandType() != 204 || held.exchange(true)) return;
    reached.set_value();
    released.wait();
  };
  // This returns although the begin reply is held, and Run waits for the worker. The reply is
  // therefore sent from another thread than the worker.
  RequestDownload({"a"});
  reached.get_future().wait();
  auto abort = Command(ClassicalFileTransferCommandType::Abort);
  abort->AddParamByte(ClassicalFileTransferParam::AbortFlag, 1);
  // Posted and not sent through Run: if the worker were stuck behind the walk, Run would wait
  // without end, whereas this way Next gives up and the test fails with its message.
  service->Post([this, abort] { instance->ProcessClassicalCommand(abort); });
  std::size_t at = 0;
  const bool ended = Next(210, at).has_value();
  // The walk is released before the assertion. An ASSERT that failed earlier would leave the test
  // with the sending thread still blocked in the hook.
  release.set_value();
  ASSERT_TRUE(ended) << "the Abort waited behind the walk";
  EXPECT_TRUE(Eventually([&] { return QueueEmpty(); }));
  for (const BCommand& command : got) EXPECT_NE(command.GetCommandType(), 205) << "nothing is announced";
}

TEST_F(ClassicalDownloadTest, ALegacyPartnerGetsPublishFileChunkOneAheadOfItsAcknowledgementsAtMost) {
  Make(2);
  // 96775 bytes: three full chunks of 32255 and one of 10, hence the four chunks expected at the
  // end.
  const std::string f = DownloadTestBytes(3 * 32255 + 10, 4);
  Write("f", f);
  // (The legacy request's item list is read elsewhere: the transfer is made
  // as the allowed request makes it.)
  const auto transfer = Transfer(nullptr, instance->GetProtocol(), std::string(), {"f"});
  Run([&] { instance->GetOperationQueue()->Enqueue(transfer); });
  std::size_t at = 0;
  const std::optional<BCommand> announced = Next(205, at);
  ASSERT_TRUE(announced);
  const std::uint32_t tag = announced->GetParamUInt(18).second;
  Decide(1, 0);
  std::string bytes;
  std::size_t chunks = 0;
  while (bytes.size() < f.size()) {
    const std::optional<BCommand> chunk = Next(206, at);
    ASSERT_TRUE(chunk);
    ++chunks;
    EXPECT_EQ(chunk->GetParamUInt(18).second, tag);
    EXPECT_EQ(chunk->GetParamByte(30).second, 0);
    const std::string data = Data(*chunk, 13);
    EXPECT_LE(data.size(), 32255u);
    bytes += data;
    // None ahead of the partner's acknowledgement.
    Collect();
    // Starts behind the chunk just taken, so a further 206 already received means the device sent
    // ahead without an acknowledgement.
    for (std::size_t i = at; i < got.size(); ++i) EXPECT_NE(got[i].GetCommandType(), 206);
    // An acknowledgement naming another file moves nothing.
    auto stale = Command(ClassicalFileTransferCommandType::FileChunk);
    stale->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, tag + 1);
    // If this released a chunk, the real acknowledgement below would release another, and the
    // check above would find it one round later.
    Send(stale);
    auto acknowledgement = Command(ClassicalFileTransferCommandType::FileChunk);
    acknowledgement->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, tag);
    Send(acknowledgement);
  }
  EXPECT_EQ(bytes, f);
  EXPECT_EQ(chunks, 4u);
  ASSERT_TRUE(Next(210, at));
  // The engine's own commands never reach a legacy partner.
  for (const BCommand& command : got) EXPECT_NE(command.GetCommandType(), kChunkCommandType);
}

TEST_F(ClassicalDownloadTest, ARequestWithoutDirectoryOrNamesIsAnsweredWithoutAskingTheUser) {
  // In this mode an allowed request would ask the user, so the absence of any query in the
  // handler's calls shows that these requests were answered before that point.
  options->GetAllowedOperations()->SetAccessModeForTesting(ClassicalFileTransferServerAllowedOperations::kAccessAskEach);
  Write("file", "x");
  fs::create_directories(documents_ / "d");
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> items;
    std::int32_t type;
    std::int32_t code;
  };
  // A path that is a file, does not exist or leads out of the folder gives the same pair 5 and 3,
  // so the partner cannot tell the three apart by it. A valid directory gives 6 and 10 when the
  // list is empty or when every name in it was dropped.
  const Case cases[] = {
      {"a file", "/file", {"x"}, 5, 3},
      {"missing", "/missing", {"x"}, 5, 3},
      {"outside", "/../..", {"x"}, 5, 3},
      {"no names", "/d", {}, 6, 10},
      {"only refused names", "/d", {"../../outside", "../..", ""}, 6, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    RequestDownload(c.items, c.path);
    std::size_t at = 0;
    const std::optional<BCommand> error = Next(253, at);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetParamInt(0).second, c.type);
    EXPECT_EQ(error->GetParamInt(5).second, c.code);
    EXPECT_EQ(error->GetParamUInt(36).second, operation);
    EXPECT_TRUE(Eventually([&] { return QueueEmpty(); }));
  }
  EXPECT_TRUE(Called("OnOutgoingTransferPathInvalid " + oxhelper::WString2Utf8(GetDocumentsDirectory(), false) + "/file"));
  EXPECT_TRUE(log.Contains(L"There are no files to be sent. Report OXFTError_NoFiles.", 300));
  // rfind with position 0 matches only at the start of the line, so this is a test for the prefix.
  for (const std::string& call : handler->Calls()) EXPECT_EQ(call.rfind("Query", 0), std::string::npos) << call;
}

TEST_F(ClassicalDownloadTest, NothingOutsideTheSharedFolderIsAnnouncedOrRead) {
  const std::string secret = "kept outside the shared folder";
  std::ofstream(home_ / "outside" / "secret") << secret;
  // Two links are requested by name, and a third lies inside a directory the walk enters, because
  // names and walked entries are refused at different points. The link to "inside" is the
  // counterpart: its target stays within the folder, so it is followed.
  fs::create_symlink(home_ / "outside" / "secret", documents_ / "leak");
  fs::create_symlink(home_ / "outside", documents_ / "leakdir");
  fs::create_directories(documents_ / "d");
  fs::create_symlink(home_ / "outside" / "secret", documents_ / "d" / "leak");
  Write("inside", "fine");
  fs::create_symlink(documents_ / "inside", documents_ / "d" / "link");
  // Names that lead out are dropped, and a link met by the walk is refused.
  RequestDownload({"../outside/secret", "leak", "leakdir", "d"});
  std::size_t at = 0;
  std::vector<std::string> announced;
  std::optional<BCommand> error;
  for (;;) {
    const std::optional<BCommand> file = Next(205, at);
    ASSERT_TRUE(file);
    announced.push_back(file->GetParamStringA(39).second);
    Decide(1, 0);
    std::size_t chunks = at;
    EXPECT_EQ(ReceiveFile(4, chunks), "fine");
    if (announced.size() == 1) break;
  }
  ASSERT_TRUE(Next(210, at));
  // The link is announced under its own path and not under that of its target.
  EXPECT_EQ(announced, (std::vector<std::string>{"d/link"}));
  // A second cursor from the start, since the walk's error may have arrived before the
  // announcement that at has already passed.
  std::size_t errors = 0;
  error = Next(253, errors);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetParamInt(0).second, 3);
  EXPECT_EQ(error->GetParamInt(5).second, 5);
  EXPECT_TRUE(error->HasParam(246));
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferServer: path outside the shared folder refused", 300));
  for (const BCommand& command : got) {
    // Searches the whole serialized command, so the content or the name of the outside file is
    // found in any parameter, including those no test reads.
    const oxhelper::ByteArrayTuple bytes = command.Serialize();
    const std::string all(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
    EXPECT_EQ(all.find(secret), std::string::npos);
    EXPECT_EQ(all.find("secret"), std::string::npos);
  }
}

TEST_F(ClassicalDownloadTest, TheWalksCountsGoToThePartnerEveryTenthEntryAndAtTheEnd) {
  std::vector<std::string> names;
  for (int i = 0; i < 13; ++i) {
    names.push_back("n" + std::to_string(i));
    // File i holds i + 1 bytes, so each running total differs and shows how many entries were
    // counted.
    Write(names.back(), std::string(static_cast<std::size_t>(i + 1), 'x'));
  }
  RequestDownload(names);
  std::size_t at = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;
  // Reads counts until one names all 13 entries; the assertion inside ends the loop if none comes.
  while (counts.empty() || counts.back().first != 13) {
    const std::optional<BCommand> status = Next(207, at);
    ASSERT_TRUE(status);
    counts.emplace_back(status->GetParamUInt(8).second, status->GetParamUInt64(9).second);
  }
  // No decision was made on the announced file, so the transfer would otherwise go on waiting for
  // one.
  Abort(true);
  ASSERT_TRUE(Next(210, at));
  // 1 to 13 bytes: 55 in the first ten, 91 in all.
  EXPECT_EQ(counts, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{10, 55}, {13, 91}}));
}

// A file gone before its turn: the partner hears error 11 naming it as the
// partner names it, below the shared folder; nothing of the device's folders
// above it leaves the device.
TEST_F(ClassicalDownloadTest, AFileThatCannotBeOpenedIsNamedToThePartnerBelowTheSharedFolder) {
  Write("a", "aaaa");
  Write("sub/b", "bbbb");
  const auto transfer = Transfer(nullptr, instance->GetProtocol(), std::string(), {"a", "sub"});
  Run([&] { instance->GetOperationQueue()->Enqueue(transfer); });
  std::size_t at = 0;
  ASSERT_TRUE(Next(205, at));
  // The walk has found every entry before the second file goes.
  ASSERT_TRUE(Eventually([&] { return transfer->GetFileGroup()->GetFileCount() == 3; }));
  // Removed after the walk has listed it but before its turn, while the first file still waits for
  // its decision. Removed any earlier, the walk might not have found it and there would be no
  // failed open to report.
  fs::remove(documents_ / "sub" / "b");
  Decide(1, 0);
  std::size_t chunks = at;
  EXPECT_EQ(ReceiveFile(4, chunks), "aaaa");
  const std::optional<BCommand> error = Next(253, at);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetParamInt(0).second, 11);
  // The code is the errno of the failed open.
  EXPECT_EQ(error->GetParamInt(5).second, ENOENT);
  EXPECT_EQ(error->GetParamStringA(39).second, "sub/b");
  // The same relative name is carried a second time as a wide string in parameter 11.
  EXPECT_EQ(error->GetParamString(11).second, L"sub/b");
  const oxhelper::ByteArrayTuple bytes = error->Serialize();
  const std::string all(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
  EXPECT_EQ(all.find(documents_.string()), std::string::npos);
  Abort(true);
  ASSERT_TRUE(Next(210, at));
}

// The partner names what is walked: a walk keeps a bounded number of
// entries. The entry past the bound stops the walk; the partner hears it as
// a walk error, the log says where the walk stopped, and the entries kept
// are announced and the transfer ends as usual.
TEST_F(ClassicalDownloadTest, AWalkPastItsBoundStopsWithAnErrorToThePartnerAndSendsWhatItKept) {
  // With "t" itself this makes seven entries against a bound of four, so "t" and three of its
  // directories are kept. Which three is not checked, because the order of a directory listing is
  // unspecified.
  for (int i = 0; i < 6; ++i) fs::create_directories(documents_ / "t" / std::to_string(i));
  const auto transfer = Transfer(nullptr, instance->GetProtocol(), std::string(), {"t"}, 4);
  Run([&] { instance->GetOperationQueue()->Enqueue(transfer); });
  std::size_t at = 0;
  // There are only directories, so no decision is needed before the end comes.
  ASSERT_TRUE(Next(210, at)) << ::testing::PrintToString(TypesSoFar());
  std::vector<std::string> directories;
  for (const BCommand& command : got)
    if (command.GetCommandType() == 208) directories.push_back(command.GetParamStringA(37).second);
  ASSERT_EQ(directories.size(), 4u);
  EXPECT_EQ(directories.front(), "t");
  // Searched from the start, because the error precedes the end command that at has passed.
  std::size_t errors = 0;
  const std::optional<BCommand> error = Next(253, errors);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->GetParamInt(0).second, 3);
  EXPECT_EQ(error->GetParamInt(5).second, E2BIG);
  EXPECT_TRUE(error->HasParam(246));
  EXPECT_TRUE(log.Contains(
      L"ClassicalFileTransferOperationOutgoingTransfer: the walk stopped at 4 entries, the rest is not sent", 300));
  EXPECT_TRUE(Eventually([&] { return transfer->IsFinished() && QueueEmpty(); }));
  // What the walk found past the bound was not kept.
  EXPECT_EQ(transfer->GetFileGroup()->GetFileCount(), 4u);
}

}  // namespace
}  // namespace oxdatatransceiver

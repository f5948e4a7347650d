// A partner's upload into the serving instance, through the real transfer
// engine (the partner's side played by hand: its announcements, its chunk
// commands and its answers): a file resumed after the bytes on the device
// (the question carries the device file's CRC-32, the file ends equal to
// the source), overwritten, skipped and new; a file that cannot be made
// asked about until the partner decides; the legacy acknowledgements and
// chunk ends; and every announced entry kept inside the documents folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/DeviceDescription.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/UncarriedBudget.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingServer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerAllowedOperations.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferServer.h"
#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/RecordingServerStatusHandler.h"
#include "tests/datatransceiver/files/ConfinedHome.h"

namespace oxdatatransceiver {
namespace {

namespace fs = std::filesystem;
using oxhelper::BCommand;

constexpr std::uint32_t kUploadId = 0x5100;
constexpr std::uint32_t kTransferId = 0x77;
const std::string kSource = "0123456789";
constexpr std::int64_t kAnnouncedTime = 1600000000;

std::uint32_t Crc(const std::string& bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

class ClassicalUploadTest : public oxtest::ConfinedHome {
 protected:
  void SetUp() override {
    ConfinedHome::SetUp();
    oxhelper::SetLogLevel(50);
    root = oxhelper::WString2Utf8(GetDocumentsDirectory(), false);
    instance = Make(3);
  }
  void TearDown() override {
    instance.reset();
    ConfinedHome::TearDown();
  }

  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> Make(std::int32_t version) {
    options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(session.options, version);
    options->SetServerStatusHandler(handler);
    // The engine's own protocol for the partner: it receives the files.
    return std::make_shared<DataTransceiverInstanceClassicalFileTransferServer>(
        options, DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(options, nullptr), nullptr);
  }

  static std::shared_ptr<BCommand> Command(std::uint8_t type) {
    auto command = std::make_shared<BCommand>(type);
    command->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
    command->AddParamUInt(ClassicalFileTransferParam::OperationId, kUploadId);
    return command;
  }
  // The partner's upload request and the begin of its transfer.
  void BeginUpload(const std::vector<std::string>& items = {"f"}) {
    auto request = Command(ClassicalFileTransferCommandType::IncomingTransfer);
    request->AddParamUInt(ClassicalFileTransferParam::TransferId, kTransferId);
    if (const auto serialization = options->GetSerialization()) serialization->AddPathList(*request, items);
    AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Target, "/");
    ASSERT_TRUE(Send(request));
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].GetCommandType(), 202);
    EXPECT_EQ(got[0].GetParamUInt(36).second, kUploadId);
    EXPECT_EQ(got[0].GetParamUInt(33).second, kTransferId);
    ASSERT_TRUE(Send(Command(ClassicalFileTransferCommandType::BeginFileTransfer)));
  }
  // The partner announces a file (its record when the partner has the
  // current form) at `path`.
  std::shared_ptr<BCommand> NewFile(const std::string& path, std::uint64_t size = kSource.size(),
                                    const std::wstring& link = {}) const {
    auto command = Command(ClassicalFileTransferCommandType::NewFile);
    command->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, 9);
    if (const auto serialization = options->GetSerialization()) {
      auto file = std::make_shared<File>(path);
      file->SetSize(size);
      file->SetLastWriteTime(FileTime(kAnnouncedTime, 0));
      if (!link.empty()) {
        FileAttributes attributes;
        attributes.Set(FileAttributeNames::kPosixSymLink, link);
        file->SetAttributes(attributes);
      }
      serialization->AddFile(*command, file);
    }
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Item, path);
    return command;
  }
  std::shared_ptr<BCommand> NewDirectory(const std::string& path) const {
    auto command = Command(ClassicalFileTransferCommandType::NewDirectory);
    AddClassicalFileTransferPath(*command, ClassicalFileTransferPath::Target, path);
    return command;
  }
  static std::shared_ptr<BCommand> Answer(std::int32_t resumeType) {
    auto command = Command(ClassicalFileTransferCommandType::Error);
    command->AddParamInt(ClassicalFileTransferParam::ResumeType, resumeType);
    return command;
  }
  // The partner's engine: a chunk of data, then the file's end.
  void SendData(const std::string& bytes) {
    auto chunk = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
    chunk->AddParamUInt(ChunkParam::TransferId, kTransferId);
    chunk->AddParamByte(ChunkParam::DataChunk, 0);
    chunk->AddParam(ChunkParam::ChunkData, bytes.data(), bytes.size());
    chunk->AddParamByte(ChunkParam::TransferKind, 2);
    instance->ProcessCommand(chunk);
    auto end = std::make_shared<OXCmdDataTransceiverChunks>(kChunkCommandClass);
    end->AddParamUInt(ChunkParam::TransferId, kTransferId);
    end->AddParamByte(ChunkParam::ItemEnd, kItemCompleted);
    end->AddParamByte(ChunkParam::TransferKind, 2);
    instance->ProcessCommand(end);
  }
  std::shared_ptr<BCommand> LegacyChunk(const std::string& bytes) const {
    auto command = Command(ClassicalFileTransferCommandType::FileChunk);
    command->AddParam(ClassicalFileTransferParam::ChunkBytes, bytes.data(), bytes.size());
    return command;
  }

  bool Send(const std::shared_ptr<BCommand>& command) { return instance->ProcessClassicalCommand(command); }
  std::vector<BCommand> Got() { return session.socket->TakeNew(); }
  // The one classical reply among what the partner got (the engine's
  // commands aside).
  BCommand Reply() {
    std::vector<BCommand> replies;
    for (const auto& command : Got())
      if (command.GetCommandType() != kChunkCommandType) replies.push_back(command);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? BCommand() : replies[0];
  }
  static std::int64_t Int(const BCommand& command, std::uint8_t id) {
    const auto param = command.GetParam(id);
    if (param.first == 8) return static_cast<std::int64_t>(command.GetParamUInt64(id).second);
    return command.GetParamInt(id).second;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::int64_t ModificationTime(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mtime;
  }
  bool QueueEmpty() const { return instance->GetOperationQueue()->Size() == 0; }

  oxtest::ClassicalSessionOptions session{false};
  std::shared_ptr<oxtest::RecordingServerStatusHandler> handler = std::make_shared<oxtest::RecordingServerStatusHandler>();
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
  std::shared_ptr<DataTransceiverInstanceClassicalFileTransferServer> instance;
  std::string root;
  oxtest::LogCapture log;
};

TEST_F(ClassicalUploadTest, AFilePresentInPartIsResumedAndEndsEqualToTheSource) {
  Write(documents_ / "f", kSource.substr(0, 4));
  BeginUpload();
  ASSERT_TRUE(Send(NewFile("/f")));
  // The partner is asked, with the CRC-32 of the four bytes on the device.
  const BCommand question = Reply();
  ASSERT_EQ(question.GetCommandType(), 253);
  EXPECT_EQ(question.GetParamUInt(36).second, kUploadId);
  EXPECT_EQ(Int(question, 0), 4);
  EXPECT_EQ(Int(question, 5), 0);
  EXPECT_EQ(Int(question, 20), 5);
  EXPECT_EQ(question.GetParamUInt(29).second, Crc(kSource.substr(0, 4)));
  EXPECT_TRUE(question.HasParam(34));
  // The path as the partner names it: nothing of the device's folders above.
  EXPECT_EQ(question.GetParamStringA(39).second, "f");

  ASSERT_TRUE(Send(Answer(3)));
  const BCommand answer = Reply();
  ASSERT_EQ(answer.GetCommandType(), 205);
  EXPECT_EQ(Int(answer, 16), 4);
  EXPECT_EQ(Int(answer, 20), 3);
  EXPECT_EQ(Int(answer, 29), 0);
  // The partner's engine sends the rest.
  SendData(kSource.substr(4));
  EXPECT_EQ(Read(documents_ / "f"), kSource);
  EXPECT_EQ(Crc(Read(documents_ / "f")), Crc(kSource));
  EXPECT_EQ(ModificationTime(documents_ / "f"), kAnnouncedTime);
  const auto calls = handler->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OnFileExistsResolved " + root + "/f 2"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OnFileResumed " + root + "/f"), calls.end());

  ASSERT_TRUE(Send(Command(ClassicalFileTransferCommandType::EndFileTransfer)));
  EXPECT_TRUE(QueueEmpty());
  EXPECT_EQ(handler->Calls().back(), "OnTransferOperationEnded 2");
}

TEST_F(ClassicalUploadTest, ThePartnersAnswerToAnExistingFileDecides) {
  struct Case {
    const char* name;
    std::int32_t answer;
    // The RequestNewFile expected (none: the file is skipped).
    bool answered;
    std::int64_t offset;
    std::int32_t type;
    // The file's content afterwards.
    std::string content;
  };
  const std::vector<Case> cases = {
      {"overwrite", 1, true, 0, 1, kSource},
      {"skip", 5, false, 0, 0, "0123"},
      // Nothing would answer the sender: skipped.
      {"undecided", 0, false, 0, 0, "0123"},
  };
  for (const Case& c : cases) {
    instance = Make(3);
    Got();
    log.Clear();
    Write(documents_ / c.name, kSource.substr(0, 4));
    BeginUpload({c.name});
    ASSERT_TRUE(Send(NewFile(std::string("/") + c.name)));
    ASSERT_EQ(Reply().GetCommandType(), 253) << c.name;
    ASSERT_TRUE(Send(Answer(c.answer)));
    const auto got = Got();
    if (c.answered) {
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_EQ(got[0].GetCommandType(), 205) << c.name;
      EXPECT_EQ(Int(got[0], 16), c.offset) << c.name;
      EXPECT_EQ(Int(got[0], 20), c.type) << c.name;
      EXPECT_EQ(Int(got[0], 29), 0) << c.name;
      SendData(kSource);
    } else {
      for (const auto& command : got) EXPECT_NE(command.GetCommandType(), 205) << c.name;
    }
    EXPECT_EQ(log.Contains(L"AcceptNewFile: resume type (0) is invalid.", 300), c.answer == 0) << c.name;
    EXPECT_EQ(Read(documents_ / c.name), c.content) << c.name;
  }
}

TEST_F(ClassicalUploadTest, ANewFileIsWrittenFromItsBeginningWithTheAnnouncedTime) {
  BeginUpload({"n"});
  ASSERT_TRUE(Send(NewFile("/sub/n")));
  const BCommand answer = Reply();
  ASSERT_EQ(answer.GetCommandType(), 205);
  EXPECT_EQ(Int(answer, 16), 0);
  EXPECT_EQ(Int(answer, 20), 1);
  EXPECT_EQ(Int(answer, 29), 0);
  SendData(kSource);
  Got();
  EXPECT_EQ(Read(documents_ / "sub" / "n"), kSource);
  EXPECT_EQ(ModificationTime(documents_ / "sub" / "n"), kAnnouncedTime);
  // An answer with nothing pending is told and judged: 4 is no decision.
  handler->Clear();
  ASSERT_TRUE(Send(Answer(4)));
  EXPECT_TRUE(Got().empty());
  EXPECT_EQ(handler->Calls(), (std::vector<std::string>{"OnIncomingTransferAnswer "}));
  EXPECT_TRUE(log.Contains(L"HandleUserInteractionResponse: resume type (4) is invalid.", 300));
  EXPECT_FALSE(QueueEmpty());
}

TEST_F(ClassicalUploadTest, AFileThatCannotBeMadeIsAskedAboutUntilThePartnerDecides) {
  // A link inside the folder that leads nowhere: nothing is there, and the
  // sink does not create through it.
  fs::create_symlink("nodir/x", documents_ / "dl");
  struct Case {
    std::int32_t answer;
    // After the answer: another question, a RequestNewFile, or nothing and
    // the transfer ended.
    std::uint8_t next;
    bool ended;
  };
  const std::vector<Case> cases = {{5, 0, false}, {6, 0, true}, {1, 253, false}};
  for (const Case& c : cases) {
    instance = Make(3);
    Got();
    BeginUpload({"dl"});
    ASSERT_TRUE(Send(NewFile("/dl")));
    const BCommand question = Reply();
    ASSERT_EQ(question.GetCommandType(), 253) << c.answer;
    EXPECT_EQ(Int(question, 0), 11) << c.answer;
    EXPECT_EQ(Int(question, 5), static_cast<std::int32_t>(std::errc::no_such_file_or_directory)) << c.answer;
    EXPECT_EQ(question.GetParamStringA(39).second, "dl") << c.answer;
    ASSERT_TRUE(Send(Answer(c.answer)));
    const auto got = Got();
    if (c.next != 0) {
      ASSERT_EQ(got.size(), 1u) << c.answer;
      EXPECT_EQ(got[0].GetCommandType(), c.next) << c.answer;
    } else {
      EXPECT_TRUE(got.empty()) << c.answer;
    }
    EXPECT_EQ(QueueEmpty(), c.ended) << c.answer;
  }
  // Once the link leads to a file, the partner's 1 makes it anew.
  fs::create_directories(documents_ / "nodir");
  Write(documents_ / "nodir" / "x", "");
  ASSERT_TRUE(Send(Answer(1)));
  const BCommand answer = Reply();
  EXPECT_EQ(answer.GetCommandType(), 205);
  SendData(kSource);
  EXPECT_EQ(Read(documents_ / "nodir" / "x"), kSource);

  // A question that cannot be sent gives the transfer up.
  instance = Make(3);
  Got();
  BeginUpload({"dl2"});
  fs::remove_all(documents_ / "nodir");
  session.socket->connected = false;
  ASSERT_TRUE(Send(NewFile("/dl")));
  EXPECT_TRUE(QueueEmpty());
  session.socket->connected = true;
}

TEST_F(ClassicalUploadTest, LegacyChunksEndTheFileAndAreAcknowledgedInTheirForm) {
  // A chunk as long as the bytes remaining ends the file; one byte short
  // does not.
  BeginUpload({"c"});
  ASSERT_TRUE(Send(NewFile("/c")));
  ASSERT_EQ(Reply().GetCommandType(), 205);
  ASSERT_TRUE(Send(LegacyChunk(kSource.substr(0, 9))));
  const auto ended = [](const std::vector<BCommand>& got) {
    for (const auto& command : got)
      if (command.GetCommandType() == kChunkCommandType && ReadChunkByte(command, ChunkParam::ItemEnd)) return true;
    return false;
  };
  EXPECT_FALSE(ended(Got()));
  ASSERT_TRUE(Send(LegacyChunk(kSource.substr(9))));
  EXPECT_TRUE(ended(Got()));
  EXPECT_EQ(Read(documents_ / "c"), kSource);

  // A partner of version 2 gets AcknowledgeFileChunk with the announcement's tag.
  instance = Make(2);
  Got();
  auto request = Command(ClassicalFileTransferCommandType::IncomingTransfer);
  request->AddParamUInt(ClassicalFileTransferParam::TransferId, kTransferId);
  ASSERT_TRUE(Send(request));
  ASSERT_EQ(Reply().GetCommandType(), 202);
  ASSERT_TRUE(Send(Command(ClassicalFileTransferCommandType::BeginFileTransfer)));
  ASSERT_TRUE(Send(NewFile("/old")));
  ASSERT_EQ(Reply().GetCommandType(), 205);
  ASSERT_TRUE(Send(LegacyChunk("abc")));
  const auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GetCommandType(), 206);
  EXPECT_EQ(got[0].GetParamUInt(18).second, 9u);
}

TEST_F(ClassicalUploadTest, EveryAnnouncedEntryStaysInTheDocumentsFolder) {
  fs::create_directories(documents_ / "sub");
  const auto outsideBefore = Outside(documents_);
  struct Case {
    std::shared_ptr<BCommand> announcement;
    bool refused;
    // What is made inside the folder when it is not refused.
    const char* made;
  };
  const std::vector<Case> cases = {
      {NewFile("/../../x"), true, nullptr},
      {NewFile("../x"), true, nullptr},
      {NewDirectory("/../x"), true, nullptr},
      {NewFile(std::string("/a\0b", 4)), true, nullptr},
      {NewFile("/l1", 0, L"../.."), true, nullptr},
      {NewFile("/l2", 0, L"/"), true, nullptr},
      // Joined to the root, an absolute path stays below it.
      {NewDirectory("/etc"), false, "etc"},
      {NewDirectory("/etc/x"), false, "etc/x"},
      {NewDirectory("/d"), false, "d"},
      {NewFile("/l3", 0, L"sub"), false, "l3"},
  };
  BeginUpload({"x"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    log.Clear();
    ASSERT_TRUE(Send(c.announcement)) << i;
    const auto got = Got();
    EXPECT_EQ(log.Contains(ClassicalFileTransferPathResolver::kRefusedLine, 300), c.refused) << i;
    if (c.refused) {
      ASSERT_EQ(got.size(), 1u) << i;
      EXPECT_EQ(got[0].GetCommandType(), 253) << i;
      EXPECT_EQ(Int(got[0], 0), 12) << i;
      EXPECT_EQ(Int(got[0], 5), 5) << i;
    } else {
      EXPECT_TRUE(fs::exists(fs::symlink_status(documents_ / c.made))) << i;
    }
  }
  EXPECT_TRUE(fs::is_directory(documents_ / "etc" / "x"));
  EXPECT_EQ(fs::read_symlink(documents_ / "l3"), "sub");
  EXPECT_EQ(Outside(documents_), outsideBefore);
}

TEST_F(ClassicalUploadTest, AnUploadAskedAboutIsRefusedOrStartsOnTheCommandsService) {
  options->GetAllowedOperations()->SetAccessModeForTesting(ClassicalFileTransferServerAllowedOperations::kAccessAskEach);
  auto request = Command(ClassicalFileTransferCommandType::IncomingTransfer);
  request->AddParamUInt(ClassicalFileTransferParam::TransferId, kTransferId);
  options->GetSerialization()->AddPathList(*request, {"f"});
  AddClassicalFileTransferPath(*request, ClassicalFileTransferPath::Target, "/in");
  // Refused inside the query: Error 2 {7: 3}, the queue moves on.
  handler->answerAtOnce = 0;
  ASSERT_TRUE(Send(request));
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Int(got[0], 0), 2);
  EXPECT_EQ(Int(got[0], 7), 3);
  EXPECT_TRUE(QueueEmpty());
  EXPECT_EQ(handler->Calls().front(), "QueryIncomingTransfer /in");

  // Allowed later on the user's thread: the transfer is enqueued and asks
  // for the files from the commands service's worker.
  auto service = std::make_shared<DataTransceiverCommandsService>(L"Handle incoming ClassicalFT commands");
  service->Start();
  options->SetCommandsService(service);
  handler->answerAtOnce.reset();
  // A new request has an id of its own (the refused one's is a late reply's).
  auto again = std::make_shared<BCommand>(*request);
  again->AddParamUInt(ClassicalFileTransferParam::OperationId, kUploadId + 1);
  ASSERT_TRUE(Send(again));
  auto answer = handler->TakeAnswer();
  ASSERT_TRUE(answer);
  std::thread user([&] { answer(1); });
  user.join();
  ASSERT_TRUE(oxtest::Eventually([&] { return session.socket->Commands().size() == 2; }));
  got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GetCommandType(), 202);
  EXPECT_EQ(got[0].GetParamUInt(36).second, kUploadId + 1);
}

TEST_F(ClassicalUploadTest, OneTransferKeepsABoundedNumberOfEntries) {
  // A transfer made with a cap of 3 (the product's is kMostEntries).
  EXPECT_EQ(ClassicalFileTransferOperationIncomingTransfer::kMostEntries, 65536u);
  fs::create_directories(documents_ / "d");
  instance->GetOperationQueue()->Enqueue(ClassicalFileTransferOperationIncomingTransfer::Create(
      options, ClassicalFileTransferPathResolver::ForServerRoot(), std::string(), {"d"},
      std::make_shared<ClassicalFileTransferIncomingServer>(options), instance->GetProtocol(), kUploadId, kTransferId,
      3));
  ASSERT_EQ(Reply().GetCommandType(), 202);
  ASSERT_TRUE(Send(Command(ClassicalFileTransferCommandType::BeginFileTransfer)));
  const auto announcement = NewDirectory("/d");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(announcement));
  Got();
  // Past the cap the entry is refused as one that cannot be made, and the
  // transfer cancelled (no later entry would fit either): the partner's
  // transfer is told with the cancelling Abort.
  ASSERT_TRUE(Send(announcement));
  const auto got = Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Int(got[0], 0), 12);
  EXPECT_EQ(got[1].GetCommandType(), ClassicalFileTransferCommandType::Abort);
  EXPECT_TRUE(ReadClassicalFileTransferAbortFlag(got[1]));
  EXPECT_TRUE(oxtest::Eventually([&] { return QueueEmpty(); }));
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferOperationIncomingTransfer: 1 entries past 3 refused", 300));
}

// What a transfer keeps of the partner's announcements is bounded: a record
// whose attributes pass 64 KiB is refused, and each admitted entry is charged
// to the session's kept budget while the transfer lasts (one the budget cannot
// take is refused like one that cannot be made), and given back at its end.
TEST_F(ClassicalUploadTest, WhatATransferKeepsIsChargedToTheSessionAndGivenBackAtItsEnd) {
  const auto budget = session.options->GetKeptBudget();
  ASSERT_EQ(budget->Used(), 0u);
  const auto directory = [this](const std::string& path, std::size_t attributeBytes) {
    auto command = NewDirectory(path);
    auto file = std::make_shared<File>(path);
    FileAttributes attributes;
    attributes.Set(FileAttributeNames::kDirectory, L"");
    if (attributeBytes > 0) attributes.Set(L"Note", std::wstring(attributeBytes / 2, L'a'));
    file->SetAttributes(attributes);
    options->GetSerialization()->AddFile(*command, file);
    return command;
  };
  struct Case {
    const char* name;
    std::shared_ptr<BCommand> announcement;
    std::uint64_t spentBefore;  // of the budget, by others
    bool made;
  };
  const Case cases[] = {
      {"a small record", directory("/small", 16), 0, true},
      {"attributes of 1 MiB", directory("/big", 1 << 20), 0, false},
      {"attributes just past 64 KiB", directory("/edge", 64 * 1024 + 64), 0, false},
      {"the session's budget spent", directory("/late", 16),
       TransferSessionOptions::kMostKeptBytes - 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A partner of its own each time (an operation id names one request only),
    // in the same session.
    instance = Make(3);
    if (c.spentBefore) ASSERT_TRUE(budget->Reserve(c.spentBefore));
    BeginUpload({"x"});
    Got();
    ASSERT_TRUE(Send(c.announcement));
    const std::string path = GetClassicalFileTransferPath(*c.announcement, ClassicalFileTransferPath::Target);
    EXPECT_EQ(fs::exists(documents_ / path.substr(1)), c.made);
    const auto got = Got();
    if (c.made) {
      EXPECT_EQ(budget->Used(), c.spentBefore + c.announcement->GetSerializedSize());
    } else {
      // The error on the entry; past the budget the cancelling Abort too.
      ASSERT_FALSE(got.empty());
      const bool pastBudget = c.spentBefore != 0;
      ASSERT_EQ(got.size(), pastBudget ? 2u : 1u);
      EXPECT_EQ(Int(got[0], 0), 12);
      if (pastBudget) {
        EXPECT_EQ(got[1].GetCommandType(), ClassicalFileTransferCommandType::Abort);
        EXPECT_TRUE(ReadClassicalFileTransferAbortFlag(got[1]));
      }
      EXPECT_EQ(budget->Used(), c.spentBefore);
    }
    ASSERT_TRUE(Send(Command(ClassicalFileTransferCommandType::EndFileTransfer)));
    EXPECT_TRUE(oxtest::Eventually([&] { return QueueEmpty() && budget->Used() == c.spentBefore; })) << budget->Used();
    Got();  // the transfer's last commands
    if (c.spentBefore) budget->Release(c.spentBefore);
  }
  EXPECT_TRUE(log.Contains(L"ReadFileRecord: an entry with", 300));
  EXPECT_TRUE(log.Contains(L"ClassicalFileTransferOperationIncomingTransfer: 1 entries refused, the session keeps too much",
                           300));
}

}  // namespace
}  // namespace oxdatatransceiver

// The client's transfer objects: what a download does with a file that
// exists here, and what an upload does with a file that exists at the
// partner or whose target the partner cannot create; the user's answers
// reach the transfer on the commands service's worker, and an upload's
// answers reach the partner.
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingClient.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoingClient.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "support/Eventually.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalCommandWorld.h"
#include "tests/datatransceiver/classicalfiletransfer/ClassicalStreamProtocol.h"
#include "tests/datatransceiver/files/ConfinedHome.h"
#include "tests/peers/partner/RecordingClientStatusHandler.h"

namespace oxdatatransceiver {
namespace {

using oxhelper::BCommand;
using oxtest::Eventually;
using Resume = ClassicalFileTransferResumeType;

// Gives a test a real commands service with its worker, a recording socket and handler, and one
// real file, f.bin, in the confined documents folder. Nothing answers by itself: a test takes the
// user's answer out of the handler, calls it, and then looks at what the transfer heard and what
// went to the socket.
class ClassicalClientObjectsTest : public oxtest::ConfinedHome {
 protected:
  void SetUp() override {
    ConfinedHome::SetUp();
    level_ = oxhelper::GetLogLevel();
    oxhelper::SetLogLevel(50);
    service->Start();
    sessionOptions->SetSession(session);
    sessionOptions->SetTransferSocket(socket);
    options->SetCommandsService(service);
    options->SetClientStatusHandler(handler);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a transfer reads it for its check value.
    std::ofstream(documents_ / "f.bin", std::ios::binary) << content;
    group = std::make_shared<FileGroup>(documents_.string());
    auto file = std::make_shared<File>("f.bin");
    // The entry's size is set by hand to the length written above, 4100, so that the list and the
    // disk agree.
    file->SetSize(content.size());
    group->AddFile(file);
  }
  void TearDown() override {
    // The worker is stopped while the fixture's members still exist, since what it runs may use
    // them. The log level belongs to the whole process, so it is put back for the tests that
    // follow.
    service->Stop();
    oxhelper::SetLogLevel(level_);
    ConfinedHome::TearDown();
  }

  static std::uint32_t Crc(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  }
  // Without a value the parameter is left out altogether, which differs from sending 0: the
  // download test expects a log line for the first and none for the second.
  static std::shared_ptr<BCommand> WithCrc(std::optional<std::uint32_t> crc) {
    auto command = std::make_shared<BCommand>(ClassicalFileTransferCommandType::NewFile);
    if (crc) command->AddParamUInt(ClassicalFileTransferParam::Crc, *crc);
    return command;
  }
  // Records the answers the transfer hears.
  struct Answers {
    // The callback holds its own reference to the list, so an answer that comes after this struct
    // has gone still lands in live storage.
    std::shared_ptr<std::vector<Resume>> heard = std::make_shared<std::vector<Resume>>();
    ClassicalFileTransferBase::ResumeCallback Callback() const {
      auto list = heard;
      return [list](Resume type) { list->push_back(type); };
    }
  };

  int level_ = 0;
  // 4096 + 4 = 4100 bytes, the size the cases and the expected query texts spell out. A change of
  // this text must be carried over to them.
  const std::string content = std::string(4096, 'x') + "tail";
  std::shared_ptr<DataTransceiverCommandsService> service =
      std::make_shared<DataTransceiverCommandsService>(L"Handle incoming ClassicalFT commands");
  std::shared_ptr<oxtest::ClassicalSession> session = std::make_shared<oxtest::ClassicalSession>(true);
  std::shared_ptr<oxtest::RecordingTransferSocket> socket = std::make_shared<oxtest::RecordingTransferSocket>();
  std::shared_ptr<TransferSessionOptions> sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  // Built from sessionOptions, which therefore has to be declared above it: members are
  // initialised in the order of their declaration.
  std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options =
      std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, 3);
  std::shared_ptr<oxtest::peers::RecordingClientStatusHandler> handler =
      std::make_shared<oxtest::peers::RecordingClientStatusHandler>();
  std::shared_ptr<FileGroup> group;
  oxtest::LogCapture log;
};

TEST_F(ClassicalClientObjectsTest, ADownloadedFileThatExistsIsSkippedOnlyWhenItsCrcMatches) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> crc;  // the partner's parameter 29
    std::uint64_t announcedSize;
    bool withHandler;
    bool skipped;  // else asked
    bool crcLine;
  };
  const std::uint32_t same = Crc(content);
  // A file counts as identical on a matching, non-zero check value. Zero and a missing value both
  // lead to the question, but the missing one is also logged. Two cases skip in spite of a wrong
  // value: both files empty, where there is nothing to compare, and no handler, where nobody can
  // be asked. Flipping one bit with ^ 1 gives a value sure to differ from the real one.
  const Case cases[] = {
      {"identical", same, 4100, true, true, false},
      {"different", same ^ 1, 4100, true, false, false},
      {"no check value", 0u, 4100, true, false, false},
      {"check value missing", std::nullopt, 4100, true, false, true},
      {"both empty", same ^ 1, 0, true, true, false},
      {"no handler", same ^ 1, 4100, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler->Clear();
    log.Clear();
    // Set anew for every case, because the last one runs without a handler.
    options->SetClientStatusHandler(c.withHandler ? handler : nullptr);
    const auto incoming = std::make_shared<ClassicalFileTransferIncomingClient>(options);
    incoming->CreateSink(std::make_shared<FileGroups>(group), documents_);
    incoming->GetSink()->SetCurrentFileIndex(0);
    auto announced = std::make_shared<File>("f.bin");
    announced->SetSize(c.announcedSize);
    // The local file's size, as the transfer sets it (the empty case: both empty).
    announced->SetTransferredSize(c.announcedSize == 0 ? 0 : content.size());
    const auto existing = std::make_shared<File>("f.bin");
    existing->SetSize(content.size());
    const std::string target = (documents_ / "f.bin").string();
    Answers answers;
    incoming->HandleIncomingTransferNewFile_FileExists(WithCrc(c.crc), target, "/srv/f.bin", announced, existing,
                                                       answers.Callback());
    if (c.skipped) {
      // Checked without waiting: a skip the transfer decides itself is heard before the call
      // returns. With no handler set, the recorder must stay empty, which the Clear at the top of
      // the loop makes meaningful.
      EXPECT_EQ(*answers.heard, std::vector<Resume>{Resume::Skip});
      EXPECT_EQ(handler->Has("OnFileExistsResolved " + target + " 0"), c.withHandler);
    } else {
      // Nothing may be heard until the user has answered. The query names the folder the file
      // comes from and then the one it goes to, here the partner's /srv/ and the local documents.
      EXPECT_TRUE(answers.heard->empty());
      EXPECT_TRUE(handler->Has("QueryFileExists f.bin " + std::to_string(c.announcedSize) + " 4100 /srv/ " +
                               documents_.string() + "/"));
      // The user's answer reaches the transfer on the worker.
      handler->TakeAnswer()(Resume::Overwrite);
      EXPECT_TRUE(Eventually([&] { return answers.heard->size() == 1; }));
      EXPECT_EQ(answers.heard->at(0), Resume::Overwrite);
    }
    EXPECT_EQ(log.Contains(
                  L"ClassicalFileTransferIncomingClient::HandleIncomingTransferNewFile_FileExists: CRC is not set", 300),
              c.crcLine);
  }
  // The last case took the handler away, and the question below needs it.
  options->SetClientStatusHandler(handler);

  // An answer after the object went is dropped.
  auto incoming = std::make_shared<ClassicalFileTransferIncomingClient>(options);
  Answers late;
  incoming->HandleIncomingTransferError_CreateFileFailed("/x", late.Callback());
  EXPECT_TRUE(handler->Has("QueryFileAccessFailed 0 /x 1"));
  // The answer is taken out before the object is destroyed, like a dialog that is still open when
  // its transfer ends. Calling it afterwards must neither reach the callback nor touch the dead
  // object.
  const auto answer = handler->TakeAnswer();
  incoming.reset();
  answer(Resume::Skip);
  EXPECT_TRUE(late.heard->empty());
}

TEST_F(ClassicalClientObjectsTest, ADownloadEndsOrCancelsWithAnAbortNamingIt) {
  const auto incoming = std::make_shared<ClassicalFileTransferIncomingClient>(options);
  incoming->SetOperationId(0x11223344);
  options->GetCommandSender()->SetStreamId(9);
  EXPECT_EQ(incoming->SendTransferFinished(), 1);
  EXPECT_EQ(incoming->SendTransferCancelled(), 1);
  const std::vector<BCommand> sent = socket->TakeNew();
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].GetCommandType(), 254);
    // The operation id 0x11223344 travels as four bytes, lowest first, hence 44332211. Both
    // commands have the same type, and parameter 17 alone tells the end (00) from the cancellation
    // (01).
    EXPECT_EQ(oxtest::HexText(sent[i].GetParam(36)), "44332211");
    EXPECT_EQ(oxtest::HexText(sent[i].GetParam(17)), i == 0 ? "00" : "01");
  }
}

// The partner's check value covers the bytes it already has and is held against as many bytes of
// the local file. With 1000 of 4100 bytes and a match the upload resumes; with all 4100 it skips.
// A mismatch or a missing value leaves the choice to the user.
TEST_F(ClassicalClientObjectsTest, AnUploadedFileThatExistsAtThePartner) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> crc;
    std::uint64_t partnerSize;  // the bytes the partner has
    std::optional<Resume> decided;  // none: the user is asked
  };
  const std::string prefix = content.substr(0, 1000);
  const Case cases[] = {
      {"whole copy", Crc(content), content.size(), Resume::Skip},
      {"shorter copy", Crc(prefix), 1000, Resume::Resume},
      {"different copy", Crc(prefix) ^ 1, 1000, std::nullopt},
      {"check value missing", std::nullopt, 1000, std::nullopt},
  };
  options->GetCommandSender()->SetStreamId(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler->Clear();
    // Drops what earlier cases sent, so that the count of one below is this case's own.
    socket->TakeNew();
    const auto outgoing = std::make_shared<ClassicalFileTransferOutgoingClient>(options);
    outgoing->SetTransferStreamId(9);
    const auto source = outgoing->CreateSource(std::make_shared<FileGroups>(group), documents_);
    source->SetCurrentFile(0, false);
    const auto local = group->GetFile(0);
    // The local entry carries the number of bytes the partner already has, 1000 for a partial
    // copy.
    local->SetTransferredSize(c.partnerSize);
    const auto partner = std::make_shared<File>("f.bin");
    partner->SetSize(c.partnerSize);
    Answers answers;
    const std::string localPath = (documents_ / "f.bin").string();
    outgoing->HandleOutgoingTransferError_FileExists(WithCrc(c.crc), localPath, "in/f.bin", local, partner, 77,
                                                     answers.Callback());
    // Overwrite is what the test answers as the user; a case the transfer decides itself replaces
    // it.
    Resume expected = Resume::Overwrite;
    if (c.decided) {
      expected = *c.decided;
    } else {
      // The sizes are the partner's and then the local one. The folders are again source before
      // target, so the local folder now comes first.
      EXPECT_TRUE(handler->Has("QueryFileExists f.bin " + std::to_string(c.partnerSize) + " 4100 " +
                               documents_.string() + "/ in/"));
      handler->TakeAnswer()(Resume::Overwrite);
    }
    // The wait serves both ways to an answer, the transfer's own decision and the user's, which
    // passes through the worker.
    EXPECT_TRUE(Eventually([&] { return answers.heard->size() == 1; }));
    EXPECT_EQ(answers.heard->at(0), expected);
    // Read as soon as the answer is heard, so the command must be sent before the callback runs. A
    // skip is sent to the partner too.
    const std::vector<BCommand> sent = socket->TakeNew();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetCommandType(), 253);
    // The tag 77 handed in above is 0x4d, sent as four bytes with the lowest first.
    EXPECT_EQ(oxtest::HexText(sent[0].GetParam(18)), "4d000000");
    EXPECT_EQ(sent[0].GetParamInt(20).second, static_cast<std::int32_t>(expected));
    EXPECT_EQ(oxtest::HexText(sent[0].GetParam(246)), "09000000");
    // The handler is told of a skip, but not of a resume or of an overwrite the user chose.
    EXPECT_EQ(handler->Has("OnFileExistsResolved " + localPath + " 1"), expected == Resume::Skip);
  }

  // An answer that cannot reach the partner gives the file up.
  socket->connected = false;
  const auto outgoing = std::make_shared<ClassicalFileTransferOutgoingClient>(options);
  Answers answers;
  outgoing->HandleOutgoingTransferError_Error(WithCrc(0), "/a/f.bin", answers.Callback());
  EXPECT_TRUE(handler->Has("QueryTransferError f.bin /a/ 0 0"));
  handler->TakeAnswer()(Resume::Skip);
  EXPECT_TRUE(Eventually([&] { return answers.heard->size() == 1; }));
  EXPECT_EQ(answers.heard->at(0), Resume::GiveUp);
}

TEST_F(ClassicalClientObjectsTest, AnUploadWhoseTargetThePartnerCannotCreateSkipsTheFile) {
  options->GetCommandSender()->SetStreamId(9);
  const auto outgoing = std::make_shared<ClassicalFileTransferOutgoingClient>(options);
  outgoing->SetTransferStreamId(9);
  Answers answers;
  outgoing->HandleOutgoingTransferError_PartnerFailed("/a/f.bin", 5, answers.Callback());
  EXPECT_TRUE(handler->Has("OnTargetNotCreatable /a/f.bin 5"));
  // Not 0, which would wait for a RequestNewFile the partner never sends.
  EXPECT_EQ(*answers.heard, std::vector<Resume>{Resume::Skip});

  // The skip tells the partner to end the file; without the flag nothing goes.
  EXPECT_EQ(outgoing->SendTransferFinished(0), 1);
  EXPECT_TRUE(socket->TakeNew().empty());
  EXPECT_EQ(outgoing->SendTransferFinished(1), 1);
  EXPECT_EQ(outgoing->SendTransferCancelled(1), 1);
  const std::vector<BCommand> sent = socket->TakeNew();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(oxtest::HexText(sent[0].GetParam(17)), "00");
  EXPECT_EQ(oxtest::HexText(sent[1].GetParam(17)), "01");
  EXPECT_EQ(oxtest::HexText(sent[0].GetParam(246)), "09000000");

  // A read failure's answer goes to the partner with the file's name.
  options->SetClientStatusHandler(nullptr);
  const auto bare = std::make_shared<ClassicalFileTransferOutgoingClient>(options);
  Answers skipped;
  bare->HandleOutgoingTransferError_SendFileChunkFailed("/a/f.bin", 13, skipped.Callback());
  EXPECT_EQ(*skipped.heard, std::vector<Resume>{Resume::Skip});
  const std::vector<BCommand> error = socket->TakeNew();
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].GetParamInt(0).second, 11);
  EXPECT_EQ(error[0].GetParamInt(5).second, 13);
  EXPECT_EQ(error[0].GetParamInt(20).second, 5);
  EXPECT_EQ(error[0].GetParamStringA(39).second, "f.bin");
}

TEST_F(ClassicalClientObjectsTest, ADownloadPlacesNothingOutsideTheDocumentsFolder) {
  const auto protocol = std::make_shared<oxtest::ClassicalStreamProtocol>();
  const auto incoming = std::make_shared<ClassicalFileTransferIncomingClient>(options);
  const auto download = ClassicalFileTransferOperationIncomingTransfer::CreateDownload(
      options, ClassicalFileTransferPathResolver::ForServerRoot(), "/srv/", "", {"a"}, incoming, protocol, 0, 0);
  ASSERT_EQ(download->StartOperation(), 1);
  std::vector<BCommand> sent = socket->TakeNew();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCommandType(), 202);
  EXPECT_EQ(sent[0].GetParamStringA(37).second, "/srv/");
  download->HandleCommand(std::make_shared<BCommand>(ClassicalFileTransferCommandType::BeginFileTransfer));
  // Taken once the download runs, so that the comparison at the end shows just what the
  // announcements below did.
  const std::set<std::string> before = Outside(documents_);

  // The last path goes down one folder and up two, so it amounts to ../evil.txt; looking at its
  // start alone would miss it. One download handles all the paths, so a refusal must not end the
  // operation.
  for (const std::string path : {"../evil.txt", "..\\evil.txt", "sub/../../evil.txt"}) {
    SCOPED_TRACE(path);
    log.Clear();
    auto announcement = std::make_shared<BCommand>(ClassicalFileTransferCommandType::NewFile);
    AddClassicalFileTransferPath(*announcement, ClassicalFileTransferPath::Item, path);
    announcement->AddParamUInt(ClassicalFileTransferParam::AcknowledgeTag, 3);
    download->HandleCommand(announcement);
    EXPECT_TRUE(log.Contains(ClassicalFileTransferPathResolver::kRefusedLine, 300));
    // Skipped: the partner hears it and goes on.
    sent = socket->TakeNew();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetCommandType(), 254);
    EXPECT_EQ(oxtest::HexText(sent[0].GetParam(17)), "00");
  }
  auto directory = std::make_shared<BCommand>(ClassicalFileTransferCommandType::NewDirectory);
  AddClassicalFileTransferPath(*directory, ClassicalFileTransferPath::Directory, "../evildir");
  download->HandleCommand(directory);
  // A refused directory is dropped without a word to the partner, unlike a refused file, which is
  // answered.
  EXPECT_TRUE(socket->TakeNew().empty());
  EXPECT_EQ(Outside(documents_), before);

  // A path inside is written there.
  auto good = std::make_shared<BCommand>(ClassicalFileTransferCommandType::NewFile);
  AddClassicalFileTransferPath(*good, ClassicalFileTransferPath::Item, "sub/ok.txt");
  download->HandleCommand(good);
  sent = socket->TakeNew();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCommandType(), 205);
  EXPECT_EQ(sent[0].GetParamUInt64(16).second, 0u);  // from its beginning
  EXPECT_TRUE(std::filesystem::exists(documents_ / "sub"));
  // The accepted file's data never comes, so the operation is ended here, before the fixture takes
  // its service and folders down.
  download->AbortOperation();
}

}  // namespace
}  // namespace oxdatatransceiver

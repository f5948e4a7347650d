// A partner's class-40 records into the classical file transfer's current
// serialization: the input is taken whole as parameter 34 (one entry) and as
// parameter 35 (a group, and a list of paths) of a command. Findings: an
// escaping exception; a serving-side list read past its cap; an entry read
// that does not read back the same when written again (entries alone and in
// a group); a path list that does not survive being written and read again.
//
// The same input is then read as commands (SelectedCommands) into the
// transceiver's command entry: the selector's low two bits are the side (0
// session, 1 client, 2 serving, 3 none of them), bit 2 names a partner
// without instance. Findings: an escaping exception; a reply on the socket
// that is not the session-refused error for the command's own operation id.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferRecords.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerialization.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverClassicalFileTransfer.h"
#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferBase.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "fuzz/FuzzSupport.h"

namespace oxfuzz::classical_file_transfer_record_fuzz {

namespace {

using namespace oxdatatransceiver;

// Small, so that inputs reach it; the serving side's own cap is the same
// test on a larger number.
constexpr std::size_t kCap = 8;

std::string Bytes(const oxhelper::ByteArrayTuple& bytes) { return std::string(oxhelper::ByteArrayView(bytes)); }

void CheckRoundTrip(const File& read) {
  const oxhelper::ByteArrayTuple written = WriteFileRecord(read);
  const std::shared_ptr<File> again = ReadFileRecord(written);
  Check(again != nullptr);
  Check(again->GetPath() == read.GetPath());
  Check(again->GetSize() == read.GetSize());
  Check(again->GetAlternateName() == read.GetAlternateName());
  Check(again->GetAttributes() == read.GetAttributes());
  Check(again->GetPermissions().GetMode() == read.GetPermissions().GetMode());
  Check(again->GetPermissions().GetEntries() == read.GetPermissions().GetEntries());
  Check(again->GetCreationTime() == read.GetCreationTime());
  Check(again->GetLastWriteTime() == read.GetLastWriteTime());
  Check(again->GetLastAccessTime() == read.GetLastAccessTime());
  Check(Bytes(WriteFileRecord(*again)) == Bytes(written));
}

void Run(const std::uint8_t* data, std::size_t size) {
  oxhelper::BCommand command(ClassicalFileTransferCommandType::Delete);
  const oxhelper::ByteArrayTuple bytes = oxhelper::MakeByteArrayTuple(data, size);
  command.AddParamByteArray(ClassicalFileTransferParam::FileRecord, bytes);
  command.AddParamByteArray(ClassicalFileTransferParam::FileGroupRecord, bytes);

  const ClassicalFileTransferSerialization client;
  const ClassicalFileTransferSerialization serving(kCap);

  if (const std::shared_ptr<File> entry = client.GetFile(command)) CheckRoundTrip(*entry);

  const std::shared_ptr<FileGroup> group = client.GetFileGroup(command);
  for (std::size_t i = 0; i < group->GetFileCount(); ++i) CheckRoundTrip(*group->GetFile(i));

  Check(serving.GetFileGroup(command)->GetFileCount() <= kCap);
  const std::vector<std::string> paths = serving.GetPathList(command);
  Check(paths.size() <= kCap);
  oxhelper::BCommand again(ClassicalFileTransferCommandType::Delete);
  serving.AddPathList(again, paths);
  Check(serving.GetPathList(again) == paths);
}

// At most this many commands per input.
constexpr std::size_t kMostCommands = 64;
const oxhelper::ParticipantIdentifier kPartner(7, 1);
const oxhelper::ParticipantIdentifier kStranger(7, 2);

class Session : public ITransferSession {
 public:
  bool PartnerSupportsMeetingCommands() const override { return true; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return nullptr; }
};

class Socket : public ITransferSocket {
 public:
  std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback&, std::int32_t, std::uint32_t) override {
    sent.push_back(command);
    return 1;
  }
  std::int32_t IsConnected() const override { return 1; }
  std::vector<oxhelper::BCommand> sent;
};

// A partner's instance whose stream is open: its commands go to its queue.
class Instance : public DataTransceiverInstanceClassicalFileTransferBase {
 public:
  explicit Instance(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options)
      : DataTransceiverInstanceClassicalFileTransferBase(options, nullptr, nullptr) {}
  bool Start() override { return true; }
  bool ProcessClassicalCommand(const std::shared_ptr<oxhelper::BCommand>& command) override {
    return GetOperationQueue()->ProcessCommand(command);
  }
  void SetSeveralParticipants(bool) override {}
};

std::shared_ptr<DataTransceiverClassicalFileTransfer> MakeTransceiver(ParticipantMode mode,
                                                                      const std::shared_ptr<Socket>& socket,
                                                                      const std::shared_ptr<Session>& session) {
  auto options = std::make_shared<TransferSessionOptions>(mode);
  options->SetSession(session);
  options->SetTransferSocket(socket);
  auto transceiver = std::make_shared<DataTransceiverClassicalFileTransfer>(
      nullptr, [](ParticipantMode, const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& partner,
                  const std::shared_ptr<DataTransceiverCommandsService>&) {
        return std::make_shared<Instance>(partner);
      });
  transceiver->SetTransferSessionOptions(options);
  transceiver->UpdateParticipant(kPartner, 3);
  return transceiver;
}

void CheckReplies(const oxhelper::BCommand& command, const Socket& socket, std::size_t before) {
  const auto [size, operationId] = command.GetParamInt(ClassicalFileTransferParam::OperationId);
  for (std::size_t i = before; i < socket.sent.size(); ++i) {
    const oxhelper::BCommand& reply = socket.sent[i];
    Check(reply.GetCommandType() == ClassicalFileTransferCommandType::Error);
    Check(reply.GetStreamType() == DataTransceiverClassicalFileTransfer::kRefusalStreamType);
    const auto [replySize, replyId] = reply.GetParamInt(ClassicalFileTransferParam::OperationId);
    Check(replySize == 4 && replyId == (size == 4 ? operationId : 0));
  }
}

void RunCommands(const std::uint8_t* data, std::size_t size) {
  const auto session = std::make_shared<Session>();
  const auto serverSocket = std::make_shared<Socket>();
  const auto clientSocket = std::make_shared<Socket>();
  const auto server = MakeTransceiver(ParticipantMode::Server, serverSocket, session);
  const auto client = MakeTransceiver(ParticipantMode::Client, clientSocket, session);
  oxfuzz::SelectedCommands records(data, size, kMostCommands);
  while (const std::optional<oxfuzz::SelectedCommand> record = records.Next()) {
    const ParticipantMode mode = static_cast<ParticipantMode>(record->selector & 3);
    record->command->SetSourceParticipant((record->selector & 4) != 0 ? kStranger : kPartner);
    const std::size_t serverBefore = serverSocket->sent.size();
    const std::size_t clientBefore = clientSocket->sent.size();
    server->ReceivedLegacyCommand(record->command, mode);
    client->ReceivedLegacyCommand(record->command, mode);
    CheckReplies(*record->command, *serverSocket, serverBefore);
    CheckReplies(*record->command, *clientSocket, clientBefore);
  }
}

}  // namespace

}  // namespace oxfuzz::classical_file_transfer_record_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    oxfuzz::classical_file_transfer_record_fuzz::Run(data, size);
    oxfuzz::classical_file_transfer_record_fuzz::RunCommands(data, size);
  });
}

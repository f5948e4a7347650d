// A legacy partner's (below version 3) records into the legacy readers. The
// input is cut into the values of parameters 2, 3, 4, 8, 11, 15, 22 and 32,
// in this order, each a two-byte little-endian length and that many bytes
// (the rest of the input when it is shorter); the pieces go into one command
// that every reader reads, with and without the serving side's cap.
//
// Findings: an escaping exception; a read past a record (AddressSanitizer);
// a record written over 592 bytes; a serving-side list read past its cap;
// an entry whose name fits that does not read back the same when written
// again.
//
// The same input is then read as a partner's replies (SelectedCommands)
// into a running client of a partner of version 2 or 3 (the input's length
// decides): a root listing followed by a download into the documents folder
// of a fresh application home. The selector's bit 0 names the listing's
// operation id, bit 1 the download's, bit 2 replaces the command's type by
// one of the replies' (201, 204-208, 210, 253, 254, 255; bits 3-6 choose).
// Findings: an escaping exception; anything outside the documents folder
// created, changed or removed.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferIncomingClient.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationClientGetContents.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationIncomingTransfer.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferSerializationLegacy.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "tests/peers/partner/RecordingClientStatusHandler.h"

namespace oxfuzz::classical_file_transfer_legacy_fuzz {

namespace {

using namespace oxdatatransceiver;
using Legacy = ClassicalFileTransferSerializationLegacy;

constexpr std::size_t kCap = 8;
constexpr std::uint8_t kParams[] = {2, 3, 4, 8, 11, 15, 22, 32};

void CheckRoundTrip(const File& read) {
  std::uint32_t drive = 0;
  const std::optional<Legacy::Record> record = Legacy::WriteRecord(read, &drive);
  if (!record) return;  // its name does not fit: left out, never cut
  Check(record->size() == Legacy::kRecordSize);
  const std::shared_ptr<File> again =
      Legacy::ReadRecord(std::string_view(reinterpret_cast<const char*>(record->data()), record->size()), drive);
  Check(again->GetPath() == read.GetPath());
  Check(again->GetAlternateName() == read.GetAlternateName());
  Check(again->GetSize() == read.GetSize());
  // An unknown drive is written as 0, which reads as no drive at all.
  FileAttributes expected;
  for (const auto& [name, value] : read.GetAttributes().GetMap())
    if (name != FileAttributeNames::kWindowsDrive || value != FileAttributeNames::kWindowsDriveUnknown)
      expected.Set(name, value);
  Check(again->GetAttributes() == expected);
  Check(again->GetCreationTime() == read.GetCreationTime());
  Check(again->GetLastAccessTime() == read.GetLastAccessTime());
  Check(again->GetLastWriteTime() == read.GetLastWriteTime());
}

void CheckWritten(const oxhelper::BCommand& command, std::size_t entries) {
  const oxhelper::ByteArrayTuple single = command.GetParam(22);
  Check(single.first == 0 || single.first == Legacy::kRecordSize);
  Check(command.GetParam(3).first <= entries * Legacy::kRecordSize);
  Check(command.GetParam(3).first % Legacy::kRecordSize == 0);
}

void Run(const std::uint8_t* data, std::size_t size) {
  oxhelper::BCommand command(201);
  std::size_t at = 0;
  for (std::uint8_t id : kParams) {
    if (at >= size) break;
    std::size_t length = data[at];
    if (at + 1 < size) length |= static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (at > size) at = size;
    if (length > size - at) length = size - at;
    command.AddParam(id, data + at, length);
    at += length;
  }

  const Legacy client(0, [](const std::string&) -> std::optional<bool> { return false; });
  const Legacy serving(kCap, [](const std::string&) -> std::optional<bool> { return std::nullopt; });

  if (const std::shared_ptr<File> entry = client.GetFile(command)) {
    CheckRoundTrip(*entry);
    oxhelper::BCommand written(205);
    client.AddFile(written, entry);
    CheckWritten(written, 1);
  }

  const std::shared_ptr<FileGroup> group = client.GetFileGroup(command);
  for (const std::shared_ptr<File>& file : group->GetFiles()) CheckRoundTrip(*file);
  oxhelper::BCommand written(201);
  client.AddFileGroup(written, group);
  CheckWritten(written, group->GetFileCount());
  Check(client.GetFileGroup(written)->GetFileCount() <= group->GetFileCount());

  Check(serving.GetFileGroup(command)->GetFileCount() <= kCap);
  const std::vector<std::string> paths = serving.GetPathList(command);
  Check(paths.size() <= kCap);
  const std::vector<std::string> all = client.GetPathList(command);
  oxhelper::BCommand list(213);
  serving.AddPathList(list, all);
  Check(client.GetPathList(list).size() >= (all.empty() ? 0 : 1));
}

constexpr std::size_t kMostCommands = 32;
constexpr std::uint8_t kReplyTypes[] = {201, 204, 205, 206, 207, 208, 210, 253, 254, 255};

class Session : public ITransferSession {
 public:
  bool PartnerSupportsMeetingCommands() const override { return false; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return nullptr; }
};

class Socket : public ITransferSocket {
 public:
  std::int32_t SendCommand(oxhelper::BCommand&, const ReplyCallback&, std::int32_t, std::uint32_t) override {
    return 1;
  }
  std::int32_t IsConnected() const override { return 1; }
};

void RunClient(const std::uint8_t* data, std::size_t size) {
  static FuzzHome home("oxfuzz-legacy-client-");
  const auto session = std::make_shared<Session>();
  const auto sessionOptions = std::make_shared<TransferSessionOptions>(ParticipantMode::Client);
  sessionOptions->SetSession(session);
  sessionOptions->SetTransferSocket(std::make_shared<Socket>());
  const auto options = std::make_shared<ParticipantOptionsClassicalFileTransfer>(sessionOptions, size % 2 == 0 ? 2 : 3);
  const auto handler = std::make_shared<oxtest::peers::RecordingClientStatusHandler>();
  handler->answerAtOnce = ClassicalFileTransferResumeType::Overwrite;
  options->SetClientStatusHandler(handler);

  ClassicalFileTransferOperationQueue queue;
  const auto listing = std::make_shared<ClassicalFileTransferOperationClientGetContents>(options, "", 0);
  const auto download = ClassicalFileTransferOperationIncomingTransfer::CreateDownload(
      options, ClassicalFileTransferPathResolver::ForServerRoot(), "C:\\data\\", "", {"a", "b"},
      std::make_shared<ClassicalFileTransferIncomingClient>(options), nullptr, 0, 0, 64);
  queue.Enqueue(listing);
  queue.Enqueue(download);

  oxfuzz::SelectedCommands records(data, size, kMostCommands);
  while (const std::optional<oxfuzz::SelectedCommand> record = records.Next()) {
    std::shared_ptr<oxhelper::BCommand> reply = record->command;
    if ((record->selector & 4) != 0) {
      reply = std::make_shared<oxhelper::BCommand>(kReplyTypes[(record->selector >> 3) % std::size(kReplyTypes)]);
      for (const auto& [id, param] : record->command->GetParams())
        if (param.data && param.len > 0) reply->AddParam(id, param.data.get(), static_cast<std::uint64_t>(param.len));
    }
    oxhelper::BCommand& command = *reply;
    if ((record->selector & 3) != 0) {
      command.RemoveParam(ClassicalFileTransferParam::OperationId);
      command.AddParamUInt(ClassicalFileTransferParam::OperationId,
                           (record->selector & 1) != 0 ? listing->GetOperationId() : download->GetOperationId());
    }
    queue.ProcessCommand(reply);
  }
  queue.Clear();
  Check(home.OnlyDocumentsChanged());
  home.ClearDocuments();
}

}  // namespace

}  // namespace oxfuzz::classical_file_transfer_legacy_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    oxfuzz::classical_file_transfer_legacy_fuzz::Run(data, size);
    oxfuzz::classical_file_transfer_legacy_fuzz::RunClient(data, size);
  });
}

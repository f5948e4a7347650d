#pragma once
// The classical file-transfer commands: their types, their parameters, the
// values some parameters take, and the typed constructor that builds each
// kind with its envelope (class 4, the sender's stream stamp, parameter 1 =
// 1001). Requests and replies share a command type; the direction they
// travel in tells them apart. All integers are little-endian.

#include <cstdint>
#include <memory>
#include <string>

#include "core/commands/BCommand.h"
#include "core/commands/Command.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"

namespace oxdatatransceiver {

inline constexpr std::uint8_t kClassicalFileTransferCommandClass = 4;
// Parameter 1 of every command of the family.
inline constexpr std::int32_t kClassicalFileTransferProtocolValue = 1001;
// Parameter 21 of the session request and reply.
inline constexpr std::int32_t kClassicalFileTransferSessionVersion = 65537;
inline constexpr std::int32_t kClassicalFileTransferOldSessionVersion = 65536;
// Commands of this type and above are classical file-transfer commands.
inline constexpr std::uint8_t kFirstClassicalFileTransferCommandType = 200;

namespace ClassicalFileTransferCommandType {
inline constexpr std::uint8_t Session = 200;
inline constexpr std::uint8_t GetContents = 201;
inline constexpr std::uint8_t OutgoingTransfer = 202;
inline constexpr std::uint8_t IncomingTransfer = 203;
inline constexpr std::uint8_t BeginFileTransfer = 204;
inline constexpr std::uint8_t NewFile = 205;
inline constexpr std::uint8_t FileChunk = 206;
inline constexpr std::uint8_t FileRecursionStatus = 207;
inline constexpr std::uint8_t NewDirectory = 208;
inline constexpr std::uint8_t EndFileTransfer = 210;
inline constexpr std::uint8_t CreateDirectory = 211;
inline constexpr std::uint8_t Rename = 212;
inline constexpr std::uint8_t Delete = 213;
inline constexpr std::uint8_t Reset = 233;
inline constexpr std::uint8_t Error = 253;
inline constexpr std::uint8_t Abort = 254;
inline constexpr std::uint8_t EndSession = 255;
}  // namespace ClassicalFileTransferCommandType

// Parameter ids. The same id may mean another field in another kind.
namespace ClassicalFileTransferParam {
inline constexpr std::uint8_t ProtocolValue = 1;        // 4 bytes, 1001
inline constexpr std::uint8_t ErrorType = 0;            // 4 bytes (Error)
inline constexpr std::uint8_t Result = 5;               // 4 bytes (ReplyDelete, Error: the detail)
inline constexpr std::uint8_t DeleteStatus = 7;         // 4 bytes (ReplyDelete)
inline constexpr std::uint8_t EndReason = 7;            // 4 bytes (EndSession)
inline constexpr std::uint8_t RefusedRequest = 7;       // 4 bytes (Error type 2)
inline constexpr std::uint8_t EntriesFound = 8;         // 4 bytes (ReplyFileRecursionStatus)
inline constexpr std::uint8_t BytesFound = 9;           // 8 bytes (ReplyFileRecursionStatus)
inline constexpr std::uint8_t ChunkBytes = 13;          // bytes (PublishFileChunk)
inline constexpr std::uint8_t StartOffset = 16;         // 8 bytes (RequestNewFile)
inline constexpr std::uint8_t AbortFlag = 17;           // 1 byte (Abort)
inline constexpr std::uint8_t AcknowledgeTag = 18;      // 4 bytes
inline constexpr std::uint8_t ResumeType = 20;          // 4 bytes
inline constexpr std::uint8_t SessionVersion = 21;      // 4 bytes
inline constexpr std::uint8_t Crc = 29;                 // 4 bytes
inline constexpr std::uint8_t RestartFlag = 30;         // 1 byte (PublishFileChunk)
inline constexpr std::uint8_t IsDirectory = 31;         // 1 byte
inline constexpr std::uint8_t TransferId = 33;          // 4 bytes
inline constexpr std::uint8_t FileRecord = 34;          // class-40 type-3 record
inline constexpr std::uint8_t FileGroupRecord = 35;     // class-40 type-2 record
inline constexpr std::uint8_t OperationId = 36;         // 4 bytes
inline constexpr std::uint8_t ListRootOnFailure = 42;   // 1 byte (RequestGetContents)
inline constexpr std::uint8_t PartnerVersion = 74;      // 4 bytes, on the participant's announcement
inline constexpr std::uint8_t StreamId = 246;           // 4 bytes
}  // namespace ClassicalFileTransferParam

// A path travels twice: parameter `utf8` as UTF-8 without terminator, and
// parameter `utf16` as UTF-16LE with a terminator.
struct ClassicalFileTransferPathPair {
  std::uint8_t utf8;
  std::uint8_t utf16;
};
namespace ClassicalFileTransferPath {
inline constexpr ClassicalFileTransferPathPair Directory{37, 2};
inline constexpr ClassicalFileTransferPathPair Target{38, 25};
inline constexpr ClassicalFileTransferPathPair Item{39, 11};
inline constexpr ClassicalFileTransferPathPair OldName{40, 27};
inline constexpr ClassicalFileTransferPathPair NewName{41, 28};
}  // namespace ClassicalFileTransferPath

// Writes both parameters; an empty path writes an empty UTF-8 value and a
// lone terminator.
void AddClassicalFileTransferPath(oxhelper::BCommand& command, ClassicalFileTransferPathPair pair,
                                  const std::string& path);
// The UTF-8 parameter when present, else the UTF-16 one converted; empty
// when neither is there (or the UTF-16 one is malformed).
std::string GetClassicalFileTransferPath(const oxhelper::BCommand& command, ClassicalFileTransferPathPair pair);

// Parameter 17 of an Abort: true when present and not 0 (the whole transfer
// ends), false when 0 or missing (only the current file ends).
bool ReadClassicalFileTransferAbortFlag(const oxhelper::BCommand& command);

// Parameter 7 of ReplyDelete.
enum class ClassicalFileTransferDeleteStatus : std::int32_t {
  Started = 4,
  Ended = 5,
  File = 6,
  Directory = 7,
};

// Parameter 20 of RequestNewFile and of error replies.
enum class ClassicalFileTransferResumeType : std::int32_t {
  Undecided = 0,
  Overwrite = 1,
  Resume = 3,
  Skip = 5,
  Cancel = 6,
  GiveUp = 7,
};

// Parameter 0 of an Error command.
namespace ClassicalFileTransferErrorType {
inline constexpr std::int32_t CreateDirectoryFailed = 0;
inline constexpr std::int32_t BadProtocolValue = 1;
inline constexpr std::int32_t Refused = 2;
inline constexpr std::int32_t ListingFailed = 3;
inline constexpr std::int32_t FileExists = 4;
inline constexpr std::int32_t NotADirectory = 5;
inline constexpr std::int32_t NoItems = 6;
inline constexpr std::int32_t EmptyDirectoryPath = 7;
inline constexpr std::int32_t BadPath = 8;
inline constexpr std::int32_t FileOperationFailed = 11;
inline constexpr std::int32_t TargetDirectoryFailed = 12;
}  // namespace ClassicalFileTransferErrorType

// Parameter 7 of an Error of type 2: what was refused.
namespace ClassicalFileTransferRefusedRequest {
// A request that has no code of its own (a listing).
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t Session = 1;
inline constexpr std::int32_t Download = 2;
inline constexpr std::int32_t Upload = 3;
inline constexpr std::int32_t Delete = 4;
inline constexpr std::int32_t Rename = 5;
inline constexpr std::int32_t CreateDirectory = 6;
}  // namespace ClassicalFileTransferRefusedRequest

// Parameter 5 of an Error: the fixed codes (system error numbers of the
// partner's platform, and the file transfer's own "no files").
namespace ClassicalFileTransferErrorCode {
inline constexpr std::int32_t PathNotFound = 3;
inline constexpr std::int32_t AccessDenied = 5;
inline constexpr std::int32_t NoFiles = 10;
inline constexpr std::int32_t InvalidName = 123;
inline constexpr std::int32_t AlreadyExists = 183;
}  // namespace ClassicalFileTransferErrorCode

// Parameter 7 of EndSession.
namespace ClassicalFileTransferEndReason {
inline constexpr std::int32_t ServerAnswers = 1;
inline constexpr std::int32_t ClientCloses = 2;
inline constexpr std::int32_t ClientAccepted = 8;
}  // namespace ClassicalFileTransferEndReason

// The 24 kinds.
using OXCmdClassicalFileTransferRequestSession = oxhelper::Command<ClassicalFileTransferCommandType::Session>;
using OXCmdClassicalFileTransferReplySession = oxhelper::Command<ClassicalFileTransferCommandType::Session>;
using OXCmdClassicalFileTransferRequestGetContents = oxhelper::Command<ClassicalFileTransferCommandType::GetContents>;
using OXCmdClassicalFileTransferReplyGetContents = oxhelper::Command<ClassicalFileTransferCommandType::GetContents>;
using OXCmdClassicalFileTransferRequestOutgoingTransfer =
    oxhelper::Command<ClassicalFileTransferCommandType::OutgoingTransfer>;
using OXCmdClassicalFileTransferRequestIncomingTransfer =
    oxhelper::Command<ClassicalFileTransferCommandType::IncomingTransfer>;
using OXCmdClassicalFileTransferReplyBeginFileTransfer =
    oxhelper::Command<ClassicalFileTransferCommandType::BeginFileTransfer>;
using OXCmdClassicalFileTransferPublishNewFile = oxhelper::Command<ClassicalFileTransferCommandType::NewFile>;
using OXCmdClassicalFileTransferRequestNewFile = oxhelper::Command<ClassicalFileTransferCommandType::NewFile>;
using OXCmdClassicalFileTransferPublishFileChunk = oxhelper::Command<ClassicalFileTransferCommandType::FileChunk>;
using OXCmdClassicalFileTransferAcknowledgeFileChunk = oxhelper::Command<ClassicalFileTransferCommandType::FileChunk>;
using OXCmdClassicalFileTransferReplyFileRecursionStatus =
    oxhelper::Command<ClassicalFileTransferCommandType::FileRecursionStatus>;
using OXCmdClassicalFileTransferPublishNewDirectory = oxhelper::Command<ClassicalFileTransferCommandType::NewDirectory>;
using OXCmdClassicalFileTransferReplyEndFileTransfer =
    oxhelper::Command<ClassicalFileTransferCommandType::EndFileTransfer>;
using OXCmdClassicalFileTransferRequestCreateDirectory =
    oxhelper::Command<ClassicalFileTransferCommandType::CreateDirectory>;
using OXCmdClassicalFileTransferReplyCreateDirectory =
    oxhelper::Command<ClassicalFileTransferCommandType::CreateDirectory>;
using OXCmdClassicalFileTransferRequestRename = oxhelper::Command<ClassicalFileTransferCommandType::Rename>;
using OXCmdClassicalFileTransferReplyRename = oxhelper::Command<ClassicalFileTransferCommandType::Rename>;
using OXCmdClassicalFileTransferRequestDelete = oxhelper::Command<ClassicalFileTransferCommandType::Delete>;
using OXCmdClassicalFileTransferReplyDelete = oxhelper::Command<ClassicalFileTransferCommandType::Delete>;
using OXCmdClassicalFileTransferReset = oxhelper::Command<ClassicalFileTransferCommandType::Reset>;
using OXCmdClassicalFileTransferError = oxhelper::Command<ClassicalFileTransferCommandType::Error>;
using OXCmdClassicalFileTransferAbort = oxhelper::Command<ClassicalFileTransferCommandType::Abort>;
using OXCmdClassicalFileTransferEndSession = oxhelper::Command<ClassicalFileTransferCommandType::EndSession>;

// A new command of the kind with its envelope: class 4, stamped by the
// sender (parameter 246 or stream header 7), parameter 1 = 1001.
template <class Kind>
std::shared_ptr<Kind> CreateClassicalFileTransferCommand(const ClassicalFileTransferCommandSender& sender) {
  auto command = std::make_shared<Kind>(kClassicalFileTransferCommandClass);
  sender.Stamp(*command);
  command->AddParamInt(ClassicalFileTransferParam::ProtocolValue, kClassicalFileTransferProtocolValue);
  return command;
}

// The same with parameter 36 = the operation id: what an operation and its
// transfer object send.
template <class Kind>
std::shared_ptr<Kind> CreateClassicalFileTransferCommand(const ClassicalFileTransferCommandSender& sender,
                                                         std::uint32_t operationId) {
  std::shared_ptr<Kind> command = CreateClassicalFileTransferCommand<Kind>(sender);
  command->AddParamUInt(ClassicalFileTransferParam::OperationId, operationId);
  return command;
}

}  // namespace oxdatatransceiver

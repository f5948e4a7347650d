#pragma once
// The base of the client's operations (session, listing, directory
// creation, rename, delete): each gets a new random id, and an error of
// type 2 (the partner refused the request) ends any of them and reports
// the refused request (parameter 7) to the client status handler. The
// other error types are each operation's.
//
// Threads: the queue calls an operation on the commands service's worker;
// the status handler is called there, without a lock.

#include <cstdint>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperation.h"

namespace oxdatatransceiver {

class IClassicalFileTransferStatusHandlerClient;

class ClassicalFileTransferOperationClientBase : public ClassicalFileTransferOperation {
 public:
  explicit ClassicalFileTransferOperationClientBase(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);

  // Nothing to stop; 1.
  int AbortOperation() override { return 1; }
  // Type 2: finished, and OnRequestRefused with parameter 7.
  void HandleErrorCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 protected:
  std::shared_ptr<IClassicalFileTransferStatusHandlerClient> GetStatusHandler() const;
  // The value of a 4-byte parameter; 0 when it is missing.
  static std::uint32_t ReadUInt(const oxhelper::BCommand& command, std::uint8_t id);
  // The error type (parameter 0) of an error; -1 when it is missing.
  static std::int32_t ErrorTypeOf(const oxhelper::BCommand& command);
  // The UTF-8 parameter of the pair when present, else the UTF-16 one.
  static std::string ReadPath(const oxhelper::BCommand& command, ClassicalFileTransferPathPair pair);
};

}  // namespace oxdatatransceiver

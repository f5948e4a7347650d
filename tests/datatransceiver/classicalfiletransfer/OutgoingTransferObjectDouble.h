/*
 * Stands in for the sending side in tests. The error hooks have empty bodies, so the resume
 * callbacks they are handed are dropped uncalled. The two end hooks share one private sender for
 * the Abort command, and the walk hook appends to a public list that the test reads afterwards.
 */
#pragma once
// A sending transfer object of either kind that decides nothing: it records
// the walk's failures and, as a client does, tells the receiver with Abort
// {17: 0 or 1} when a file or the transfer ends of its own accord (flag 1).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommand.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoing.h"

namespace oxtest {

class OutgoingTransferObjectDouble : public oxdatatransceiver::ClassicalFileTransferOutgoing {
 public:
  using ClassicalFileTransferOutgoing::ClassicalFileTransferOutgoing;

  void HandleOutgoingTransferError_SendFileChunkFailed(const std::string&, std::int32_t,
                                                       const ResumeCallback&) override {}
  void HandleOutgoingTransferError_OpenFileFailed(const std::string&, std::int32_t, const ResumeCallback&) override {}
  void HandleOutgoingTransferError_PartnerFailed(const std::string&, std::int32_t, const ResumeCallback&) override {}
  void HandleOutgoingTransferError_FileExists(const std::shared_ptr<oxhelper::BCommand>&, const std::string&,
                                              const std::string&, const std::shared_ptr<oxdatatransceiver::File>&,
                                              const std::shared_ptr<oxdatatransceiver::File>&, std::uint32_t,
                                              const ResumeCallback&) override {}
  void HandleOutgoingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>&, const std::string&,
                                         const ResumeCallback&) override {}
  // Flag 1 sends Abort with 0 here and with 1 in SendTransferCancelled. Any other flag sends
  // nothing and still returns 1, the same value as a successful send, so 0 means that the Abort
  // could not be sent.
  int SendTransferFinished(int flag) override { return flag == 1 ? SendAbort(0) : 1; }
  int SendTransferCancelled(int flag) override { return flag == 1 ? SendAbort(1) : 1; }
  void HandleOutgoingTransferError_WalkFailed(const std::filesystem::path& path, int errorCode) override {
    walkFailures.emplace_back(path.string(), errorCode);
  }

  // Holds path and error code in the order reported. No lock guards it, so read it only when no
  // walk can still be adding to it.
  std::vector<std::pair<std::string, int>> walkFailures;

 private:
  // Turns SendCommand's bool into the 1 or 0 that both end hooks return unchanged.
  int SendAbort(std::uint8_t all) {
    const auto abort = CreateStreamCommand<oxdatatransceiver::OXCmdClassicalFileTransferAbort>();
    abort->AddParamByte(oxdatatransceiver::ClassicalFileTransferParam::AbortFlag, all);
    return SendCommand(*abort) ? 1 : 0;
  }
};

}  // namespace oxtest

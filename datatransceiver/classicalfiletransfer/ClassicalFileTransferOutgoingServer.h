#pragma once
// The serving side's transfer object of a partner's download: a file that
// cannot be opened or read is reported to the partner (Error 11 with the
// path), whose decision the transfer then waits for; the partner's own
// errors and a file that exists at the partner are decided at once: the
// file is skipped while the partner flag is set, else the transfer is
// cancelled. The walk's failures are reported (Error 3 with the error
// number); an entry the walk met outside the shared folder (a link leading
// out) is refused as access denied (code 5) with "ClassicalFileTransferServer:
// path outside the shared folder refused" (300). The serving side tells the
// partner nothing more when a file or the transfer ends.
//
// Threads: the commands service's worker, the engine's threads (read
// failures) and the walker's (walk failures); nothing is kept between calls.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOutgoing.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

namespace oxdatatransceiver {

class ClassicalFileTransferOutgoingServer : public ClassicalFileTransferOutgoing {
 public:
  // `root` judges the entries the walk reports.
  ClassicalFileTransferOutgoingServer(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                      ClassicalFileTransferPathResolver root);

  // As OpenFileFailed.
  void HandleOutgoingTransferError_SendFileChunkFailed(const std::string& path, std::int32_t errorCode,
                                                       const ResumeCallback& answer) override;
  // Error 11 {5: the code, 39/11: the path as the partner names it, below
  // the shared folder}; then `answer` hears 0 (the partner decides).
  void HandleOutgoingTransferError_OpenFileFailed(const std::string& path, std::int32_t errorCode,
                                                  const ResumeCallback& answer) override;
  // 5 with the partner flag set, else 6.
  void HandleOutgoingTransferError_PartnerFailed(const std::string& path, std::int32_t errorCode,
                                                 const ResumeCallback& answer) override;
  void HandleOutgoingTransferError_FileExists(const std::shared_ptr<oxhelper::BCommand>& command,
                                              const std::string& localPath, const std::string& partnerPath,
                                              const std::shared_ptr<File>& local, const std::shared_ptr<File>& partner,
                                              std::uint32_t acknowledgeTag, const ResumeCallback& answer) override;
  void HandleOutgoingTransferError_Error(const std::shared_ptr<oxhelper::BCommand>& command, const std::string& path,
                                         const ResumeCallback& answer) override;
  int SendTransferFinished(int) override { return 1; }
  int SendTransferCancelled(int) override { return 1; }
  // Error 3 {5: the error number, or 5 for an entry outside the root}.
  void HandleOutgoingTransferError_WalkFailed(const std::filesystem::path& path, int errorCode) override;

 private:
  void Decide(const ResumeCallback& answer) const;

  const ClassicalFileTransferPathResolver root_;
};

}  // namespace oxdatatransceiver

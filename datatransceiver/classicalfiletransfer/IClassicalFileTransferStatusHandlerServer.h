#pragma once
// The serving side's status handler: what the device's user interface is
// told of a partner's requests, and the questions it may be asked before a
// request runs (only for a partner whose record asks each time). The slots
// follow the handler's slot order; the ones nobody calls are left out.
//
// A query may answer inside the call (on the calling thread) or later on
// any thread; its caller holds no lock across it.
//
// Threads: called on the commands service's worker, a delete's walker and
// the thread a query's answer arrives on.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datatransceiver/classicalfiletransfer/IClassicalFileTransferStatusHandlerBase.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxdatatransceiver {

// The device user's answer to a query: 1 allows this request, 2 allows it
// and every later one of the partner without asking, anything else refuses.
using ClassicalFileTransferServerQueryResponse = std::int32_t;
using ClassicalFileTransferServerAnswer = std::function<void(ClassicalFileTransferServerQueryResponse)>;

class IClassicalFileTransferStatusHandlerServer : public IClassicalFileTransferStatusHandlerBase {
 public:
  // 19-23: may the request run?
  virtual void QueryIncomingTransfer(const std::vector<std::string>& items, const std::string& targetPath,
                                     ClassicalFileTransferServerAnswer answer) = 0;
  virtual void QueryOutgoingTransfer(const std::vector<std::string>& items, const std::string& sourcePath,
                                     ClassicalFileTransferServerAnswer answer) = 0;
  virtual void QueryDelete(const std::vector<std::string>& items, const std::string& path,
                           ClassicalFileTransferServerAnswer answer) = 0;
  virtual void QueryRename(const std::string& oldPath, const std::string& newPath,
                           ClassicalFileTransferServerAnswer answer) = 0;
  virtual void QueryCreateDirectory(const std::string& path, ClassicalFileTransferServerAnswer answer) = 0;
  // 24: the partner reset the session.
  virtual void OnReset() = 0;
  // 25, 26: an entry of a delete was removed, or could not be.
  virtual void OnFileDeleted(const std::string& path, bool isDirectory) = 0;
  virtual void OnFileDeleteFailed(const std::string& path) = 0;
  // 27: a download named a path that is no directory.
  virtual void OnOutgoingTransferPathInvalid(const std::string& path) = 0;
  // 28, 29: the partner's session began (the serving instance started) and ended.
  virtual void OnSessionStarted(const oxhelper::ParticipantIdentifier& partner) = 0;
  virtual void OnSessionEnded() = 0;
  // 30, 31: the partner's session request was accepted or denied.
  virtual void OnSessionAccepted(const std::wstring& partnerName) = 0;
  virtual void OnSessionDenied(const std::wstring& partnerName) = 0;
  // 32, 33: a listing failed (its error type) or was sent.
  virtual void OnGetContentsFailed(std::int32_t errorType, const std::string& path) = 0;
  virtual void OnGetContentsSent(const std::string& path) = 0;
  // 34: the partner answered an upload's question with nothing pending.
  virtual void OnIncomingTransferAnswer(const std::string& path) = 0;
};

}  // namespace oxdatatransceiver

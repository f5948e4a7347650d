#pragma once
// A running file-transfer session as the screens hold it: its operations
// object and the partner-side file manipulator over it. Lists keep their
// session after the handler drops it, and go on sending to its operations
// object until they are dismissed. Main thread.
#include <memory>

#include "platform/PlatformObject.h"
#include "ui/filetransfer/FTOperations.h"

namespace oxgui {

class FTRemoteFilesManipulator;

class FTSession : public oxplatform::PlatformObject {
 public:
  explicit FTSession(std::shared_ptr<FTOperations> filetransferOperations);

  const std::shared_ptr<FTOperations>& filetransferOperations() const { return m_filetransferOperations; }
  // Made with the session, over the same operations object.
  const std::shared_ptr<FTRemoteFilesManipulator>& remoteFilesManipulator() const { return m_remoteFilesManipulator; }

  // Sends closeSession to the operations object.
  void closeSession();

 private:
  std::shared_ptr<FTOperations> m_filetransferOperations;
  std::shared_ptr<FTRemoteFilesManipulator> m_remoteFilesManipulator;
};

}  // namespace oxgui

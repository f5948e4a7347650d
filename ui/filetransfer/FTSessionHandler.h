#pragma once
// The road by which the screens attach to a file-transfer session: one
// process-wide handler holding the running session ("activeSession",
// observable; null when none) and the progress dialog handler that the
// operations side reports a transfer's progress to.
//
// startSession makes the session over the operations object, hands the
// object to the progress dialog handler, and sets activeSession last, so
// that an observer sees a complete session. closeSession drops the session
// (activeSession first) and sends nothing to its operations object; a second
// startSession replaces the session without closing the old one. Nothing in
// the product attaches a session. Main thread (the handler is made once,
// from whichever thread asks first).
//
// GetSystemMajorVersion: the device's system version up to its first "."
// read as a number ("9.3.2" 9, "10" 10; 0 without leading digits).
#include <memory>

#include "platform/PlatformObject.h"
#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTOperations.h"
#include "ui/filetransfer/FTProgressDialogHandler.h"
#include "ui/filetransfer/FTSession.h"

namespace oxgui {

class FTSessionHandler : public oxplatform::KeyValueObservable, public oxplatform::PlatformObject {
 public:
  static constexpr char kActiveSessionKey[] = "activeSession";

  static std::shared_ptr<FTSessionHandler> defaultHandler();

  // Makes the progress dialog handler, which lives as long as this.
  FTSessionHandler();
  FTSessionHandler(const FTSessionHandler&) = delete;
  FTSessionHandler& operator=(const FTSessionHandler&) = delete;

  const std::shared_ptr<FTSession>& activeSession() const { return m_activeSession; }
  const std::shared_ptr<FTProgressDialogHandler>& progressDialogHandler() const { return m_progressDialogHandler; }

  void startSession(std::shared_ptr<FTOperations> operations);
  void closeSession();

 private:
  void setActiveSession(std::shared_ptr<FTSession> session);

  std::shared_ptr<FTSession> m_activeSession;
  std::shared_ptr<FTProgressDialogHandler> m_progressDialogHandler;
};

int GetSystemMajorVersion();

}  // namespace oxgui

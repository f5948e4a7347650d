/*
 * Holds the one active session and announces its changes under a key that observers can watch.
 * Starting and closing both go through setActiveSession and also give the progress dialog handler
 * its operations object or take it away.
 */
#include "ui/filetransfer/FTSessionHandler.h"

#include <cstddef>
#include <string>
#include <utility>

#include "platform/DeviceProfile.h"

namespace oxgui {

std::shared_ptr<FTSessionHandler> FTSessionHandler::defaultHandler() {
  static const std::shared_ptr<FTSessionHandler> handler = std::make_shared<FTSessionHandler>();
  return handler;
}

FTSessionHandler::FTSessionHandler() : m_progressDialogHandler(std::make_shared<FTProgressDialogHandler>()) {}

void FTSessionHandler::startSession(std::shared_ptr<FTOperations> operations) {
  auto session = std::make_shared<FTSession>(operations);
  // The dialog knows the operations object before activeSession announces
  // the session.
  m_progressDialogHandler->setFileTransferOperations(std::move(operations));
  setActiveSession(std::move(session));
}

void FTSessionHandler::closeSession() {
  // Observers hear of the end while the dialog handler still has its operations. This only drops
  // the handler's reference; the session's own closeSession is not called.
  setActiveSession(nullptr);
  m_progressDialogHandler->setFileTransferOperations(nullptr);
}

void FTSessionHandler::setActiveSession(std::shared_ptr<FTSession> session) {
  willChangeValueForKey(kActiveSessionKey);
  // Holds the old session until the function returns, so it cannot be destroyed before observers
  // have been told of the change.
  std::shared_ptr<FTSession> replaced = std::exchange(m_activeSession, std::move(session));
  didChangeValueForKey(kActiveSessionKey);
}

int GetSystemMajorVersion() {
  const std::string version = oxplatform::GetDeviceProfile().systemVersion;
  // "10.3.1" gives "10"; without a dot, find returns npos and the whole text is taken.
  const std::string major = version.substr(0, version.find('.'));
  // As the platform's integer reading of a text: optional blanks and sign,
  // then digits; 0 without any; saturated past int's range.
  std::size_t at = 0;
  while (at < major.size() && (major[at] == ' ' || major[at] == '\t' || major[at] == '\n')) ++at;
  bool negative = false;
  if (at < major.size() && (major[at] == '+' || major[at] == '-')) negative = major[at++] == '-';
  long long value = 0;
  for (; at < major.size() && major[at] >= '0' && major[at] <= '9'; ++at) {
    value = value * 10 + (major[at] - '0');
    // Clamping at each digit keeps the product from overflowing. The limit is one above int's
    // maximum so that a negative value can reach -2147483648; a positive one is cut to 2147483647
    // below.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int>(value);
}

}  // namespace oxgui

/*
 * Answers an incoming connection with a refusing login instead of handing it to the session
 * manager as the base class does; the other session commands keep the base class's handling.
 */
#include "app/sessions/IpcClientCommandHandlerImplIOS.h"

#include <boost/format.hpp>

#include "authentication/LoginCreation.h"
#include "authentication/LoginManager.h"
#include "core/runtime/Logging.h"

namespace oxsessionmanagement {

void IpcClientCommandHandlerImplIOS::HandleIncomingConnection(const CommandPtr& command) {
  if (!command) return;
  oxhelper::LogFormatted(boost::wformat(L"Connection incoming, sessionID = %1%") % command->GetParamInt(252).second,
                         100);
  oxshared::CreateRefusingLogin(command, m_logins ? m_logins : oxshared::LoginManager::GetInstance());
}

}  // namespace oxsessionmanagement

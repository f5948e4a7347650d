/*
 * Runs a login that ends in refusal whatever the partner sends. It negotiates the version,
 * exchanges session information with partners from version 5.0 on, and then sends the login result
 * 1. A failed exchange ends the run early with a status text, and no login result follows.
 */
#include "authentication/LoginServerDenyIncomingConnection.h"

#include "core/runtime/Logging.h"
#include "ipc/CGeneralSocket.h"

namespace oxshared {

std::shared_ptr<LoginServerDenyIncomingConnection> LoginServerDenyIncomingConnection::Create(
    const std::weak_ptr<IIncomingLoginOwner>& owner, const LoginCollaborators& collaborators) {
  // The constructor is not public, so make_shared cannot reach it, hence the plain new.
  std::shared_ptr<LoginServerDenyIncomingConnection> login(new LoginServerDenyIncomingConnection(owner, collaborators));
  login->m_self = login;
  return login;
}

void LoginServerDenyIncomingConnection::runServer() {
  NegotiateVersionServer();
  if (PartnerVersionAtLeast(5, 0)) {
    oxhelper::BCommand own = BuildCommonSessionInformation();
    std::shared_ptr<oxhelper::BCommand> answer;
    // The order matters: nothing is read if the send failed, and the answer is tested for null
    // before its type is looked at.
    if (!SendToPartner(own) || ReadFromPartner(answer) != CGeneralSocket::kReceivedCommand || !answer ||
        answer->GetCommandType() != login::kTypeSessionInformation) {
      SendStatusTextToGUI(2, L"IDS_STATUS_AUTHENTICATIONFAILED");
      if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"Login.run: Read failed", 100);
      return;
    }
  }
  SendLoginResult(1);
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogText(L"Login.CheckIfConnectionIsAllowed: incoming connections denied", 100);
  }
}

}  // namespace oxshared

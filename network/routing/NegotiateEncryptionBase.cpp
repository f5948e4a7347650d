/*
 * Holds what the negotiation versions share: the session record, the role and the single report of
 * the outcome. A derived class runs its own message steps and ends them with Complete, while the
 * partner's refusal and failure commands are turned into Complete(false) here.
 */
#include "network/routing/NegotiateEncryptionBase.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"

#include <boost/format.hpp>

#include <utility>

namespace oxnetwork {

NegotiateEncryptionBase::NegotiateEncryptionBase(OXSessionInformation& session, std::int32_t role,
                                                 Completion completion)
    : m_session(session), m_role(role), m_completion(std::move(completion)) {
  if (m_role == kRoleRequester) m_session.encryptionStatus = OXSessionInformation::kEncryptionRequested;
}

NegotiateEncryptionBase::~NegotiateEncryptionBase() = default;

std::uint64_t NegotiateEncryptionBase::LogNumber() const { return m_session.remoteSessionId; }

bool NegotiateEncryptionBase::ReceivedEncryptCommand(const oxhelper::CCommand& command) {
  switch (command.GetCommandType()) {
    case kCmdRequestNoEncryption:
      oxhelper::LogFormatted(
          boost::wformat(L"NegotiateEncryptionBase[%1%]::ReceivedEncryptCommand(): CMD_REQUESTNOENCRYPTION rejected!") %
              LogNumber(),
          300);
      Complete(false);
      return true;
    case kCmdEncryptionRequestFailed:
      oxhelper::LogFormatted(boost::wformat(L"NegotiateEncryptionBase[%1%]::ReceivedEncryptCommand(): Encryption "
                                            L"failed by partner, terminating session") %
                                 LogNumber(),
                             300);
      Complete(false);
      return true;
    // False leaves the command unconsumed, so a derived class can handle its own messages around
    // this call.
    default: return false;
  }
}

void NegotiateEncryptionBase::Complete(bool established) {
  if (!m_completed) {
    m_completed = true;
    Completed();
  }
  // A moved-from std::function has no specified state, so the member is cleared explicitly. This
  // happens before the call, so a nested or later Complete finds no handler, and no member is
  // touched afterwards.
  Completion completion = std::move(m_completion);
  m_completion = nullptr;
  if (completion) completion(established);
}

}  // namespace oxnetwork

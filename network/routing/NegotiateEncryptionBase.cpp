#include "network/routing/NegotiateEncryptionBase.h"

#include "network/session/OXSessionInformation.h"

#include <utility>

namespace oxnetwork {

NegotiateEncryptionBase::NegotiateEncryptionBase(OXSessionInformation& session, std::int32_t role,
                                                 Completion completion)
    : m_session(session), m_role(role), m_completion(std::move(completion)) {
  if (m_role == kRoleRequester) m_session.encryptionStatus = OXSessionInformation::kEncryptionRequested;
}

NegotiateEncryptionBase::~NegotiateEncryptionBase() = default;

void NegotiateEncryptionBase::Complete(bool established) {
  Completion completion = std::move(m_completion);
  m_completion = nullptr;
  if (completion) completion(established);
}

}  // namespace oxnetwork

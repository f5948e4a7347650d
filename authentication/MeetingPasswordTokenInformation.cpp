#include "authentication/MeetingPasswordTokenInformation.h"

#include "authentication/LoginTokenInformation.h"

namespace oxshared {

MeetingPasswordTokenInformation::MeetingPasswordTokenInformation(std::shared_ptr<CConnectParam> holder,
                                                                 std::uint32_t senderID)
    : m_holder(std::move(holder)), m_senderID(senderID) {}

bool MeetingPasswordTokenInformation::HasToken() const { return !m_holder->GetMeetingPasswordToken().empty(); }

oxhelper::CByteArrayWrapper MeetingPasswordTokenInformation::GetToken() {
  return TokenTextBytes(m_holder->TakeMeetingPasswordToken());
}

}  // namespace oxshared

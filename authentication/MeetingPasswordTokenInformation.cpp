/*
 * Binds the text-token base to the meeting-password token: HasToken looks at it through the
 * getter, GetToken fetches it through the taker.
 */
#include "authentication/MeetingPasswordTokenInformation.h"

namespace oxshared {

MeetingPasswordTokenInformation::MeetingPasswordTokenInformation(std::shared_ptr<CConnectParam> holder,
                                                                 std::uint32_t senderID)
    : TextTokenInformation(std::move(holder), senderID, &CConnectParam::GetMeetingPasswordToken,
                           &CConnectParam::TakeMeetingPasswordToken) {}

}  // namespace oxshared

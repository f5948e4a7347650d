/*
 * Binds the text-token base to the login token's getter and taker in the connection parameters.
 */
#include "authentication/LoginTokenInformation.h"

namespace oxshared {

LoginTokenInformation::LoginTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID)
    : TextTokenInformation(std::move(holder), senderID, &CConnectParam::GetLoginToken, &CConnectParam::TakeLoginToken) {}

}  // namespace oxshared

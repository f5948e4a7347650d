#pragma once
// The login token of a session's connection parameters.

#include <cstdint>
#include <memory>

#include "authentication/TextTokenInformation.h"

namespace oxshared {

class LoginTokenInformation : public TextTokenInformation {
 public:
  LoginTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID);
};

}  // namespace oxshared

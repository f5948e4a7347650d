#pragma once
// The meeting-password token of a session's connection parameters.

#include <cstdint>
#include <memory>

#include "authentication/TextTokenInformation.h"

namespace oxshared {

class MeetingPasswordTokenInformation : public TextTokenInformation {
 public:
  MeetingPasswordTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID);
};

}  // namespace oxshared

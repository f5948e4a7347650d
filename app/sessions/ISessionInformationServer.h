#pragma once
// The session information of the side that is supported (this device): the
// same reading interface, shared with the implementation.

#include "app/sessions/ISessionInformation.h"

namespace oxbasesession {

class ISessionInformationServer : public virtual ISessionInformation {
 public:
  ~ISessionInformationServer() override = default;
};

}  // namespace oxbasesession

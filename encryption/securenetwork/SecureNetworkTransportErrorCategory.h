#pragma once
// Errors of the packet transports of the secure channel. Its name is
// "SecureNetwork", as is the secure network's own category, but the two are
// distinct objects: their codes never compare equal. Success is value 0 of
// the system category (a default error code).

#include <boost/system/error_code.hpp>

#include <string>

namespace oxencrypt {

class SecureNetworkTransportErrorCategory : public boost::system::error_category {
 public:
  enum Value : int {
    UnknownError = 1,  // "UnknownError in Transport"
    WrongPacketType = 2,
    InvalidData = 3,
    FailedToSend = 4,
  };

  const char* name() const noexcept override;
  // The value's message; "unknown error <value>" for any other value.
  std::string message(int value) const override;
};

// The one process-wide instance.
const boost::system::error_category& GetSecureNetworkTransportErrorCategory();
boost::system::error_code MakeSecureNetworkTransportError(int value);

}  // namespace oxencrypt

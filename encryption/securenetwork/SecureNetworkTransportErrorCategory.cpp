/*
 * Turns transport error numbers into Boost error codes and readable text.
 * MakeSecureNetworkTransportError pairs a number with the shared category object, through which
 * message() later finds the wording.
 */
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"

namespace oxencrypt {

const char* SecureNetworkTransportErrorCategory::name() const noexcept { return "SecureNetwork"; }

std::string SecureNetworkTransportErrorCategory::message(int value) const {
  switch (value) {
    case UnknownError: return "UnknownError in Transport";
    case WrongPacketType: return "Wrong Packet Type";
    case InvalidData: return "Invalid Data";
    case FailedToSend: return "Failed to Send";
    default: return "unknown error " + std::to_string(value);
  }
}

const boost::system::error_category& GetSecureNetworkTransportErrorCategory() {
  // Categories like this one are compared by address, so all codes must refer to this single
  // object.
  static const SecureNetworkTransportErrorCategory category;
  return category;
}

boost::system::error_code MakeSecureNetworkTransportError(int value) {
  return {value, GetSecureNetworkTransportErrorCategory()};
}

}  // namespace oxencrypt

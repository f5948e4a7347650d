#pragma once
// A one-use token the device handed out earlier. The partner proves it knows
// the token by sending MD5 over the challenge nonce followed by the token;
// taking the token for the check clears it.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>

#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

class IHashedTokenInformation {
 public:
  virtual ~IHashedTokenInformation() = default;

  virtual bool HasToken() const = 0;
  // The token's bytes, cleared where it is kept; empty when there is none.
  virtual oxhelper::CByteArrayWrapper GetToken() = 0;
  // The device ID of the partner the token was made for.
  virtual std::uint32_t GetSenderID() const = 0;
};

// A token that is valid for a limited time after its creation.
class ITimedHashedTokenInformation : public IHashedTokenInformation {
 public:
  // Possibly a special value (not-a-date-time, infinities).
  virtual boost::posix_time::ptime GetTokenCreationTime() const = 0;
  virtual boost::posix_time::time_duration GetTokenValidityDuration() const = 0;
  virtual boost::posix_time::ptime GetCurrentTime() const = 0;
};

}  // namespace oxauthentication

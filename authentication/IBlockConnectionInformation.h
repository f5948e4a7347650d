#pragma once
// The blocking state of the partner of one login, as the authentication loop
// uses it: its failed attempts, how many it is allowed, how often it has been
// blocked, blocking it and how long it stays blocked.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>

namespace oxauthentication {

class IBlockConnectionInformation {
 public:
  virtual ~IBlockConnectionInformation() = default;

  virtual std::uint32_t GetFailedAttempts() const = 0;
  virtual void AddFailedAttempt() = 0;
  // Failed attempts allowed before the partner is blocked.
  virtual std::uint32_t GetMaxAttempts() const = 0;
  virtual std::uint32_t GetBlockCount() const = 0;
  // Blocks the partner for a time that doubles with every earlier block.
  virtual void Block() = 0;
  // Whole seconds that the block still lasts; not-a-date-time when the
  // partner is not blocked (less than a second left).
  virtual boost::posix_time::time_duration GetRemainingBlockTime() const = 0;
  // The partner authenticated: its record is reset and let go.
  virtual void Release() = 0;
};

}  // namespace oxauthentication

#pragma once
// The blocking rules of the authentication loop over one login's block record:
// 5 failed attempts for a partner never blocked, 2 after a block; a block
// lasts 30 seconds, doubled for every earlier block (at most 2^26 times),
// on the monotonic clock in whole seconds.

#include <memory>

#include "authentication/BlockInformationProxy.h"
#include "authentication/IBlockConnectionInformation.h"

namespace oxshared {

class BlockInformationAdapter : public oxauthentication::IBlockConnectionInformation {
 public:
  static constexpr std::uint32_t kFirstBlockSeconds = 30;
  static constexpr std::uint32_t kMaxBlockExponent = 26;
  static constexpr std::uint32_t kAttemptsBeforeFirstBlock = 5;
  static constexpr std::uint32_t kAttemptsAfterBlock = 2;

  explicit BlockInformationAdapter(std::shared_ptr<BlockInformationProxy> record);

  std::uint32_t GetFailedAttempts() const override;
  void AddFailedAttempt() override;
  std::uint32_t GetMaxAttempts() const override;
  std::uint32_t GetBlockCount() const override;
  void Block() override;
  boost::posix_time::time_duration GetRemainingBlockTime() const override;
  // Marks the record for reset and lets it go; afterwards the adapter answers
  // as for a partner that is not blocked and changes nothing.
  void Release() override;

 private:
  std::shared_ptr<BlockInformationProxy> m_record;
};

}  // namespace oxshared

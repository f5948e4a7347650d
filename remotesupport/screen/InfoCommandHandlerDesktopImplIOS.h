/*
 * Makes the abstract handler concrete with fixed answers, which SendInfo in the base class reads
 * through the virtual getters. The supported list and the display queries are not overridden, so
 * the display values come from the strategy handed to the constructor.
 */
#pragma once
// The information handler of this device: platform code 13, no platform
// values, capability byte 5 alone set.

#include "remotesupport/screen/InfoCommandHandlerDesktop.h"

namespace oxdesktop {

// The added constructor puts its arguments into the member order of Record and passes null for the
// counted texts, so SendInfo skips that block. The inherited constructor takes a whole Record and
// can carry them.
class InfoCommandHandlerDesktopImplIOS : public InfoCommandHandlerDesktop {
 public:
  static constexpr std::int32_t kPlatformCode = 13;

  using InfoCommandHandlerDesktop::InfoCommandHandlerDesktop;
  // From the parts the file-transfer module has at hand.
  InfoCommandHandlerDesktopImplIOS(std::shared_ptr<oxhelper::ISettings> settings,
                                   const oxclientbase::RCAccessControl& accessControl,
                                   std::shared_ptr<oxshared::CConnectParam> connectParam,
                                   std::shared_ptr<IMonitorInfoStrategy> strategy)
      : InfoCommandHandlerDesktop(Record{std::move(settings), std::move(connectParam), accessControl,
                                         std::move(strategy), nullptr}) {}

  std::int32_t GetPlatformCode() const override { return kPlatformCode; }
  std::int32_t GetFirstPlatformValue() const override { return 0; }
  std::int32_t GetSecondPlatformValue() const override { return 0; }
  std::uint8_t GetCapabilityByte1() const override { return 0; }
  std::uint8_t GetCapabilityByte2() const override { return 0; }
  std::uint8_t GetCapabilityByte3() const override { return 0; }
  std::uint8_t GetCapabilityByte4() const override { return 0; }
  // SendInfo turns bytes 1 to 5 into flagA to flagE by comparing with 0, so flagE alone becomes
  // true.
  std::uint8_t GetCapabilityByte5() const override { return 1; }
  std::uint8_t GetCapabilityByte6() const override { return 0; }
};

}  // namespace oxdesktop

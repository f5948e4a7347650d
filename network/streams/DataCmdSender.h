#pragma once
// The base of a session's data-command senders (the legacy data channel's and
// the streamed one): sends one data command, and knows the largest data
// packet the session's carriers take:
//   - 0 once the remote session has gone;
//   - the primary carrier's own limit when it has one;
//   - with prioritised sending (a command of a class other than 128 and 136
//     went out), the machine setting "MaxHttpPacketSizeWithPriorization"
//     (16384) over an HTTP router carrier, else "MaxPacketSizeWithPriorization"
//     (1400);
//   - else 32768.
// Any thread.

#include <cstdint>
#include <memory>

#include "network/session/OXSessionInformationMember.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

class DataCmdSender : public OXSessionInformationMember {
 public:
  static constexpr std::uint32_t kDefaultMaxPacketSize = 32768;
  static constexpr std::int32_t kDefaultPrioritisedPacketSize = 1400;
  static constexpr std::int32_t kDefaultPrioritisedHttpPacketSize = 16384;
  // The router carrier's type (ICarrier::GetType) of an HTTP tunnel.
  static constexpr int kHttpCarrierType = 2;

  using OXSessionInformationMember::OXSessionInformationMember;

  virtual void SendDataCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  std::uint32_t GetMaxPacketSize() const;
};

}  // namespace oxnetwork

/*
 * Gives GUI-side code a channel that forwards to the process-wide client endpoint. The channel
 * keeps no state of its own: the endpoint is fetched anew at each call, so one that appears or
 * goes away later is noticed. SendCommandIfConnected is built on the virtual queries and on
 * SendCommand, so another implementation of the interface inherits it.
 */
#include "ipc/INetworkSideChannel.h"

#include "core/commands/BCommand.h"
#include "ipc/InterProcessBase.h"

namespace oxshared {
namespace {

class SharedEndpointChannel final : public INetworkSideChannel {
 public:
  bool SendCommand(const oxhelper::BCommand& command, std::uint32_t processTypes, ReplyCallback callback,
                   std::uint32_t timeoutSeconds) override {
    const auto endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance();
    if (!endpoint) return false;
    // The endpoint gets a copy because it stamps the command; the caller's const command stays
    // unchanged.
    oxhelper::BCommand copy(command);
    return endpoint->SendCommand(copy, processTypes, std::move(callback), timeoutSeconds) != 0;
  }
  std::uint32_t GetOwnProcessType() const override {
    const auto endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance();
    return endpoint ? endpoint->GetOwnType() : 0;
  }
  std::uint32_t GetRunningProcessTypes() const override {
    const auto endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance();
    return endpoint ? endpoint->GetRunningMask() : 0;
  }
  std::uint32_t GetConnectedProcessTypes() const override {
    const auto endpoint = oxinterprocessbase::InterProcessBase::GetSharedInstance();
    return endpoint ? endpoint->GetConnectedMask() : 0;
  }
};

}  // namespace

INetworkSideChannel::~INetworkSideChannel() = default;

bool INetworkSideChannel::SendCommandIfConnected(const oxhelper::BCommand& command, std::uint32_t processTypes,
                                                 ReplyCallback callback, std::uint32_t timeoutSeconds) {
  // With own type 2 and connected types 1 the reachable mask is 3: a command for 1 is sent, one
  // for 4 is cancelled. Without an endpoint both are 0, so the cancel path is taken and true is
  // returned, where plain SendCommand gives false.
  if ((processTypes & (GetOwnProcessType() | GetConnectedProcessTypes())) == 0) {
    // Runs on the caller's thread before this method returns, so the caller must not hold a lock
    // that the callback takes.
    if (callback) callback(oxhelper::BCommand(), oxclientbase::CBCommandCallback::Result_Aborted);
    return true;
  }
  return SendCommand(command, processTypes, std::move(callback), timeoutSeconds);
}

std::shared_ptr<INetworkSideChannel> GetProcessNetworkSideChannel() {
  static const std::shared_ptr<INetworkSideChannel> channel = std::make_shared<SharedEndpointChannel>();
  return channel;
}

}  // namespace oxshared

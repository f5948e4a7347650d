#pragma once
// The owner of the GUI side's connection parameters (the session manager):
// every new record is registered with it, and the record's participant manager
// talks to the network side through its channel.

#include <memory>

namespace oxshared {

class CConnectParam;
class INetworkSideChannel;

class IConnectParamOwner {
 public:
  virtual ~IConnectParamOwner() = default;

  virtual void RegisterConnectParam(const std::shared_ptr<CConnectParam>& connectParam) = 0;
  // Empty: the process's channel (GetProcessNetworkSideChannel).
  virtual std::shared_ptr<INetworkSideChannel> GetNetworkSideChannel() = 0;
};

}  // namespace oxshared

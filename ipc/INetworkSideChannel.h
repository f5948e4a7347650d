#pragma once
// What the GUI side's objects need of the command channel: sending a command
// to the processes of a type mask (1 the network side), optionally with a reply
// callback and its time-out, and the process types of the channel. The
// participant managers, the logins and the message boxes send through it, so
// that tests can put a recording channel in its place.

#include <cstdint>
#include <memory>

#include "ipc/CBCommandCallback.h"

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class INetworkSideChannel {
 public:
  using ReplyCallback = oxclientbase::CBCommandCallback::Function;

  virtual ~INetworkSideChannel();

  // Sends a copy of the command; the channel stamps the copy with its command
  // id (when the command has none), the sender's process type and the
  // destination mask. A callback gets the answer, or a failure once the
  // time-out (seconds; 0 none) has passed. False when the command was refused
  // and nothing was sent; the callback is then never called.
  virtual bool SendCommand(const oxhelper::BCommand& command, std::uint32_t processTypes, ReplyCallback callback = {},
                           std::uint32_t timeoutSeconds = 0) = 0;
  // SendCommand failing when unconnected: when no process of the mask is
  // reachable (this process's own type, or a connected one), nothing is sent,
  // the callback gets the cancel (result 2) at once and true is returned.
  virtual bool SendCommandIfConnected(const oxhelper::BCommand& command, std::uint32_t processTypes,
                                      ReplyCallback callback, std::uint32_t timeoutSeconds);
  // This process's type (2 on the GUI side); 0 without a channel.
  virtual std::uint32_t GetOwnProcessType() const = 0;
  // The process types that the network side reports running; 0 without a channel.
  virtual std::uint32_t GetRunningProcessTypes() const = 0;
  // The process types connected to this process's channel; 0 without a channel.
  virtual std::uint32_t GetConnectedProcessTypes() const = 0;
};

// The channel over the process-wide client endpoint
// (InterProcessBase::GetSharedInstance), looked up at every call: without an
// endpoint nothing is sent and SendCommand answers false.
std::shared_ptr<INetworkSideChannel> GetProcessNetworkSideChannel();

}  // namespace oxshared

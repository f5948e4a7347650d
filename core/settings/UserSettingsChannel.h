#pragma once
// The command channel as the user settings use it: the process's own type on
// the channel, the mask of the connected peers, sending a command, and the
// general statistic. The client IPC endpoint of the process registers itself
// here when it is created and unregisters when it goes; without one the user
// settings apply changes locally and send nothing.
//
// Process types: 1 the network side, 2 the GUI side, 4 a per-session process.

#include <cstdint>
#include <memory>

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class IUserSettingsChannel {
 public:
  virtual ~IUserSettingsChannel() = default;
  // The process type the endpoint was created with.
  virtual std::uint32_t GetOwnProcessType() const = 0;
  // Kind 1: the types of the connected peers without the network side (1).
  virtual std::uint32_t GetBroadcastProcessMask(int kind) const = 0;
  // Sends the command to the processes of the mask, no reply expected.
  virtual void SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t processMask) = 0;
  // A control command of type 23 to the network side: parameter 1 the id,
  // parameter 4 the value.
  virtual void SendGeneralStatistic(std::int32_t statisticId, std::uint8_t value) = 0;
};

// The process-wide endpoint; an empty pointer removes it. Thread-safe.
void SetUserSettingsChannel(std::shared_ptr<IUserSettingsChannel> channel);
std::shared_ptr<IUserSettingsChannel> GetUserSettingsChannel();

}  // namespace oxshared

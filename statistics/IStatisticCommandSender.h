#pragma once
// Carries the batches of the statistics writer: sends a parameter command
// with an integer code and reports how it ended. The network side's secure
// network implements it (the code is the target ID there).

#include <cstdint>
#include <functional>

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class IStatisticCommandSender {
 public:
  // What a send came to.
  enum Result : std::int32_t {
    Result_Delivered = 0,
    // Timed out or no route to the target: worth another try.
    Result_Unreachable = 1,
    // Any other failure of the transport: worth another try as well.
    Result_Failed = 2,
    // The sender is shut down: nothing will get through any more.
    Result_ShutDown = 3,
  };
  // Called once with the result; may run on any thread, also inside the send.
  using Completion = std::function<void(std::int32_t result)>;

  virtual ~IStatisticCommandSender() = default;
  // An empty completion is allowed: nobody learns the result then.
  virtual void SendStatisticCommand(const oxhelper::BCommand& command, std::int32_t code,
                                    Completion completion) = 0;
};

}  // namespace oxshared

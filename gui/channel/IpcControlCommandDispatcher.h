#pragma once
// The dispatcher of the GUI side's control commands (class 1). It takes
// settings-change commands (type 3) itself: the GUI's user settings decide
// whether they take the value, and when they keep their own the dispatcher
// answers the network side with it. Every other type goes to the handlers
// registered for it.

#include <cstdint>
#include <functional>
#include <memory>

#include "ipc/IpcCommandDispatcher.h"

namespace oxhelper {
class BCommand;
}

namespace oxgui {

class IpcControlCommandDispatcher : public oxinterprocessbase::IpcCommandDispatcher {
 public:
  // How answers leave: the endpoint's send to a process-type mask.
  using SendFunction = std::function<void(oxhelper::BCommand& command, std::uint32_t processMask)>;

  explicit IpcControlCommandDispatcher(SendFunction send);

  // Type 3 is always reported handled, with or without user settings.
  bool DispatchCommandInternal(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  void ReceivedSetting(const oxhelper::BCommand& command);

  const SendFunction m_send;
};

}  // namespace oxgui

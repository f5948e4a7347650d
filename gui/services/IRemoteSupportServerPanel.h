#pragma once
// The remote-support screen of one incoming session (chat and the session's
// panels), as its screen control opens and closes it. The panel is made per
// session by the maker the application installs.

#include <functional>
#include <memory>

namespace oxsessionmanagement {
class IIncomingSessionEntry;
}

namespace oxgui {

class IRemoteSupportServerPanel {
 public:
  virtual ~IRemoteSupportServerPanel() = default;
  // On the main thread.
  virtual void Open() = 0;
  // Closes the screen on the main thread: at once there, else queued.
  virtual void CloseOnMainThread() = 0;
};

using RemoteSupportServerPanelMaker = std::function<std::shared_ptr<IRemoteSupportServerPanel>(
    const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry)>;

}  // namespace oxgui

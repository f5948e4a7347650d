#pragma once
// The chat screen of a remote-support session as its chat window calls it:
// every call on the main thread (the window hands them over). The screen is
// made by the maker the application installs, with the chat window held
// weakly; its controller is what the session's panel pushes.

#include <functional>
#include <memory>

#include "gui/services/IRemoteSupportChatWindow.h"
#include "platform/PlatformString.h"

namespace oxplatform {
class ViewController;
}

namespace oxgui {

class IChatScreen {
 public:
  virtual ~IChatScreen() = default;
  // A message of the partner; an empty one is dropped.
  virtual void ReceivedChatMessage(const oxplatform::PlatformStringRef& text,
                                   const oxplatform::PlatformStringRef& partnerName) = 0;
  // A line of the session (1 screenshot, 2 nudge, 3 a received file whose
  // path is the action, 4 user); the action is "" for all but 3.
  virtual void DisplayEvent(const oxplatform::PlatformStringRef& text, const oxplatform::PlatformStringRef& action,
                            int type) = 0;
  virtual void setChatIsPossible(bool possible) = 0;
  // The screen's controller.
  virtual std::shared_ptr<oxplatform::ViewController> viewController() = 0;
};

using ChatScreenMaker =
    std::function<std::shared_ptr<IChatScreen>(const std::weak_ptr<IRemoteSupportChatWindow>& chatWindow)>;

}  // namespace oxgui

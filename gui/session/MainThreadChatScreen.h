#pragma once
// The chat screen as the chat window calls it from any thread: each call is
// posted to the main queue, in the order the calls were made, and the caller
// goes on at once. The posted call holds the screen until it has run. Only
// the screen's controller is asked directly (on the main thread, as its
// caller must be).

#include <memory>

#include "gui/services/IChatScreen.h"

namespace oxgui {

class MainThreadChatScreen : public IChatScreen {
 public:
  explicit MainThreadChatScreen(std::shared_ptr<IChatScreen> screen);

  void ReceivedChatMessage(const oxplatform::PlatformStringRef& text,
                           const oxplatform::PlatformStringRef& partnerName) override;
  void DisplayEvent(const oxplatform::PlatformStringRef& text, const oxplatform::PlatformStringRef& action,
                    int type) override;
  void setChatIsPossible(bool possible) override;
  // Main thread only.
  std::shared_ptr<oxplatform::ViewController> viewController() override;

 private:
  const std::shared_ptr<IChatScreen> m_screen;
};

}  // namespace oxgui

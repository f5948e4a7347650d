/*
 * Wraps a chat screen so that calls from other threads run on it later, on the main queue. The
 * wrapped screen is called without a null check, so it has to exist.
 */
#include "gui/session/MainThreadChatScreen.h"

#include <utility>

#include "core/runtime/MainThreadCall.h"

namespace oxgui {

MainThreadChatScreen::MainThreadChatScreen(std::shared_ptr<IChatScreen> screen) : m_screen(std::move(screen)) {}

void MainThreadChatScreen::ReceivedChatMessage(const oxplatform::PlatformStringRef& text,
                                               const oxplatform::PlatformStringRef& partnerName) {
  // Everything is captured by value: the caller's references may be gone when the call runs, and
  // so may this forwarder.
  oxshared::MainThreadCall::Post(
      [screen = m_screen, text, partnerName] { screen->ReceivedChatMessage(text, partnerName); });
}

void MainThreadChatScreen::DisplayEvent(const oxplatform::PlatformStringRef& text,
                                        const oxplatform::PlatformStringRef& action, int type) {
  oxshared::MainThreadCall::Post([screen = m_screen, text, action, type] { screen->DisplayEvent(text, action, type); });
}

void MainThreadChatScreen::setChatIsPossible(bool possible) {
  oxshared::MainThreadCall::Post([screen = m_screen, possible] { screen->setChatIsPossible(possible); });
}

std::shared_ptr<oxplatform::ViewController> MainThreadChatScreen::viewController() {
  // The caller needs the result now, so this call cannot be posted.
  return m_screen->viewController();
}

}  // namespace oxgui

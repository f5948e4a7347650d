#pragma once
// This platform's remote-support panel: on the application's root
// navigation controller (held weakly) it pushes the session's chat screen
// when it opens and pops back to the main screen when it closes, and it
// bridges the partner's clipboard text to the pasteboard while it is open.
//
// Open (main thread): a new clipboard receiver, given to the session's
// clipboard module (type 4) when there is one; the chat screen pushed,
// animated; then, when the chat window has found the chat module, the
// window listens to run states and the screen is told whether chatting is
// possible now: a started module (8) stops the listening at once and makes
// chatting possible (the screen, made with chatting off, would otherwise
// never allow it); any other state makes it not possible until the module
// reports started.
//
// Close (main thread), at most once: the bar hidden and the navigation
// popped to its root, animated; the chat window and the clipboard dropped.
// The panel opens at most once, and an Open that comes after the close
// (queued before it, run after) does nothing: a closed panel pushes no
// screen.

#include <memory>

#include "gui/session/CRemoteSupportChatWindow.h"
#include "gui/session/CRemoteSupportServerPanel.h"

namespace oxplatform {
class NavigationController;
}

namespace oxgui {

class CClipboard;

class CRemoteSupportServerPaneliOS : public CRemoteSupportServerPanel {
 public:
  static constexpr std::int32_t kClipboardModule = 4;

  // Main thread. The collaborators go to the chat window (its hub is the
  // panel's too).
  static std::shared_ptr<CRemoteSupportServerPaneliOS> Create(
      const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry,
      std::weak_ptr<oxplatform::NavigationController> window, CRemoteSupportChatWindow::Collaborators collaborators);

  CRemoteSupportServerPaneliOS(std::weak_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
                               std::weak_ptr<oxplatform::NavigationController> window,
                               CRemoteSupportChatWindow::Collaborators collaborators);
  ~CRemoteSupportServerPaneliOS() override;

  void Open() override;
  void Close() override;
  void CreateChatWindow() override;

  // Main thread.
  const std::shared_ptr<CRemoteSupportChatWindow>& ChatWindow() const { return m_chatWindow; }
  const std::shared_ptr<CClipboard>& Clipboard() const { return m_clipboard; }
  bool IsClosed() const { return m_closed; }

 private:
  const std::weak_ptr<oxplatform::NavigationController> m_window;
  const CRemoteSupportChatWindow::Collaborators m_collaborators;
  // Main thread only.
  bool m_opened = false;
  bool m_closed = false;
  std::shared_ptr<CRemoteSupportChatWindow> m_chatWindow;
  std::shared_ptr<CClipboard> m_clipboard;
};

}  // namespace oxgui

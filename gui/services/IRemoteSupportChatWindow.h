#pragma once
// What the chat screen calls of the chat window of a remote-support session
// (the backend between the session's chat module and the screen), on the
// main thread; neither call waits.

#include <string>

namespace oxgui {

class IRemoteSupportChatWindow {
 public:
  virtual ~IRemoteSupportChatWindow() = default;
  // Sends one message to the partner (nothing when the chat module has gone).
  virtual void SendChatMessage(const std::wstring& text) = 0;
  // Asks the session's panel to end the remote-support session.
  virtual void CloseSession() = 0;
};

}  // namespace oxgui

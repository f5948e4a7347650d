#pragma once
// Where the chat module hands the partner's chat messages: the chat window.

#include <string>

namespace oxremotesupport {

class IChatUIReceiver {
 public:
  virtual ~IChatUIReceiver() = default;
  virtual void ReceivedChatMessage(const std::wstring& message, const std::wstring& partnerName) = 0;
};

}  // namespace oxremotesupport

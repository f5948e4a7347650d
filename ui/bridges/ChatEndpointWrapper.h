#pragma once
// A platform object holding one chat endpoint by value.
#include "platform/PlatformObject.h"

#include <cstdint>

namespace oxgui {

// One end of a chat: its ID and type.
struct ChatEndpoint {
  std::uint32_t Id = 0;
  std::uint8_t Type = 0;

  friend bool operator==(const ChatEndpoint&, const ChatEndpoint&) = default;
};

class ChatEndpointWrapper : public oxplatform::PlatformObject {
 public:
  ChatEndpointWrapper() = default;
  explicit ChatEndpointWrapper(const ChatEndpoint& endpoint) : m_chatEndpoint(endpoint) {}

  const ChatEndpoint& chatEndpoint() const { return m_chatEndpoint; }
  void setChatEndpoint(const ChatEndpoint& endpoint) { m_chatEndpoint = endpoint; }

 private:
  ChatEndpoint m_chatEndpoint;
};

}  // namespace oxgui

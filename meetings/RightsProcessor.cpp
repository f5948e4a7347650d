/*
 * Keeps the merged rights per key and relays each accepted message. Process works in two passes,
 * first computing the new maps and the resulting key count from the untouched state, then storing
 * them, so that a message over the limit leaves the state as it was.
 */
#include "meetings/RightsProcessor.h"

#include "core/runtime/Logging.h"
#include "meetings/ISenderToParticipant.h"
#include "meetings/MeetingSetCustomRightsMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"

#include <utility>
#include <vector>

namespace oxasiolib::MeetingControlImpl {

template <class Message>
RightsProcessor<Message>::RightsProcessor(ISenderToParticipant& sender) : m_sender(sender) {}

template <class Message>
void RightsProcessor<Message>::Process(const Message& message) {
  const typename Message::Alterations alterations = message.GetAlterations();
  // The new maps of the keys the message changes, and the number of keys they
  // leave, before any of them is stored.
  std::vector<std::pair<Key, oxhelper::RightsMap>> changed;
  // With 1024 keys held, a message that adds one key and empties another ends at 1024 again and
  // passes, whichever comes first, because the count is compared only after the loop.
  std::size_t keys = m_state.size();
  for (const auto& [key, changes] : alterations) {
    if (changes.empty()) continue;
    const auto found = m_state.find(key);
    const bool known = found != m_state.end();
    oxhelper::RightsMap combined = oxhelper::CombineRights(known ? found->second : oxhelper::RightsMap(), changes);
    if (!known && !combined.empty()) ++keys;
    if (known && combined.empty()) --keys;
    changed.emplace_back(key, std::move(combined));
  }
  if (keys > kMaxKeys) {
    oxhelper::LogText(L"RightsProcessor: more than 1024 keys, message dropped", 300);
    return;
  }
  for (auto& [key, rights] : changed) {
    if (rights.empty()) {
      m_state.erase(key);
    } else {
      m_state[key] = std::move(rights);
    }
  }
  m_sender.SendToAll(message.GetCommand());
}

template <class Message>
void RightsProcessor<Message>::SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) {
  if (!connection) return;
  Message message;
  message.SetAlterations(m_state);
  m_sender.SendToParticipant(connection, message.GetCommand());
}

// The member bodies are visible only in this source file, so these two message kinds are the ones
// that link.
template class RightsProcessor<oxhelper::MeetingSetDefaultRightsMessage>;
template class RightsProcessor<oxhelper::MeetingSetCustomRightsMessage>;

}  // namespace oxasiolib::MeetingControlImpl

#pragma once
// The meeting's default rights (keyed by role value) or custom rights (keyed
// by participant): per key a rights map, changed only by the rights messages
// that pass the source check in front of it.
//
// Process applies the message's alterations key by key (a key with no
// changes is left alone; 3 removes a permission, 1 and 2 set it) and removes
// keys left without rights, so that the state never holds an empty map or a
// 3. It then sends the received command, as it came, to every participant,
// also when nothing changed. Malformed alterations throw CException before
// anything changes. A message that would leave more than kMaxKeys keys is
// neither applied nor sent (one level-300 line): the state is replayed whole
// to every participant that joins.
//
// SynchroniseTo sends the whole state to one connection as a new message of
// the kind, without Source and Synchronisation (an empty state as a
// zero-length Alterations).

#include "meetings/IMessageProcessor.h"
#include "participants/RightsMap.h"

#include <cstddef>
#include <map>
#include <memory>

namespace oxasiolib {

class ISenderToParticipant;

namespace MeetingControlImpl {

template <class Message>
class RightsProcessor : public IMessageProcessor<Message> {
 public:
  using Key = typename Message::Key;
  using State = std::map<Key, oxhelper::RightsMap>;

  static constexpr std::size_t kMaxKeys = 1024;

  explicit RightsProcessor(ISenderToParticipant& sender);

  void Process(const Message& message) override;
  void SynchroniseTo(const std::shared_ptr<IRemoteSender>& connection) override;

  const State& GetState() const { return m_state; }

 private:
  ISenderToParticipant& m_sender;
  State m_state;
};

}  // namespace MeetingControlImpl
}  // namespace oxasiolib

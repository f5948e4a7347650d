#pragma once
// The meeting's broadcaster: the connections of the meeting's participants,
// held weakly in the order they were added, and the sends to all of them but
// one left out (none when the reference is empty).
//
// A connection whose owner released it simply stops receiving: it is skipped
// and stays listed until RemoveReceiver names it. The list takes a connection
// as often as it is added; RemoveReceiver takes out every entry of it.
//
// Sends go through each connection's SendCommand with no handlers and the
// best carrier; what a send does is not looked at, and one connection's
// failure does not stop the others. The connections to send to are taken
// before the first send, so a send that adds or removes a receiver does not
// disturb the walk.
//
// No lock of its own: the meeting control calls it under its lock.

#include "transport/streams/IBroadcaster.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace oxasiolib {

class MeetingCommandBroadcaster : public IBroadcaster {
 public:
  MeetingCommandBroadcaster();
  ~MeetingCommandBroadcaster() override;
  MeetingCommandBroadcaster(const MeetingCommandBroadcaster&) = delete;
  MeetingCommandBroadcaster& operator=(const MeetingCommandBroadcaster&) = delete;

  // Appends the connection; it does not look for an entry of it.
  void AddReceiver(const std::shared_ptr<IRemoteSender>& connection);
  // Takes out every entry of the connection, keeping the others' order.
  void RemoveReceiver(const std::shared_ptr<IRemoteSender>& connection);
  // The entries listed, gone connections included.
  std::size_t GetReceiverCount() const { return m_receivers.size(); }

  // The carrier command as it is, to every listed connection that still
  // exists and is not the excluded one.
  void Broadcast(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& excluded) override;
  // A copy of the meeting command with Error = 0 added when it has none,
  // wrapped once (CMD_MEETING_CONTROL, FromMeetingControl unless it is a
  // synchronisation) and broadcast. A command the wire form cannot hold is
  // logged and sent to nobody.
  void BroadcastCommand(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& excluded) override;

 private:
  std::vector<std::weak_ptr<IRemoteSender>> m_receivers;
};

}  // namespace oxasiolib

#pragma once
// What a stream hands its end to: the meeting's broadcaster, which sends a
// command to the connection of every participant of the meeting except one
// left out (none when the reference is empty). The meeting control owns it.

#include <memory>

namespace oxhelper {
class BCommand;
class CCommand;
}  // namespace oxhelper

namespace oxasiolib {

class IRemoteSender;

class IBroadcaster {
 public:
  virtual ~IBroadcaster();
  // Sends the carrier command as it is.
  virtual void Broadcast(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& excluded) = 0;
  // Wraps the meeting command for the wire (CMD_MEETING_CONTROL) and broadcasts it.
  virtual void BroadcastCommand(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& excluded) = 0;
};

}  // namespace oxasiolib

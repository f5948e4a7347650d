#pragma once
// How the message processors send, implemented by the meeting control:
// SendToAll hands a meeting command to the meeting's broadcaster for every
// participant's connection, the sender's own included; SendToParticipant
// sends a copy to one connection with Error = 0 (nothing while another
// meeting control is taking the meeting over). Both wrap the command for the
// wire (FromMeetingControl unless it is a synchronisation).
//
// Threads: the meeting control calls its processors under its own lock, and
// the processors call these from there: an implementation expects that lock
// held already and never takes it again.

#include <memory>

namespace oxhelper {
class BCommand;
}

namespace oxasiolib {

class IRemoteSender;

class ISenderToParticipant {
 public:
  virtual ~ISenderToParticipant();
  virtual void SendToAll(const oxhelper::BCommand& command) = 0;
  virtual void SendToParticipant(const std::shared_ptr<IRemoteSender>& connection,
                                 const oxhelper::BCommand& command) = 0;
};

}  // namespace oxasiolib

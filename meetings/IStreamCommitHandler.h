#pragma once
// Who receives what the meeting control does not handle itself while its
// meeting is handed over: the hand-over commands (type 7) with the connection
// they came over, and, while another meeting control takes the meeting over,
// the add-participant commands. The owner of the control implements it (the
// local pseudo router's stream send handler). The control calls it outside
// its lock, so an implementation may call the control back (SetControlState).

#include <memory>

namespace oxhelper {
class BCommand;
}

namespace oxasiolib {

class IRemoteSender;

class IStreamCommitHandler {
 public:
  virtual ~IStreamCommitHandler();
  virtual void OnCommitCommand(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection) = 0;
  virtual void OnParticipantCommand(const oxhelper::BCommand& command) = 0;
};

}  // namespace oxasiolib

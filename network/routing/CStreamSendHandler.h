#pragma once
// The commit handler of a pseudo router's meeting control. A hand-over
// command (meeting type 7) of this device with 100 = 1 marks the meeting
// committed (control state 1) and makes the router hand its configuration
// over; 100 = 4 reports it sent. The hand-over itself is
// SynchronizeRemoteSender: between a commit 100 = 2 and 100 = 3 to the
// router's sender, the new sender gets both participants' records, every
// stream's registration and the state of the settings, default-rights and
// custom-rights processors, each as a replay (Synchronisation set, never
// marked as coming from a meeting control). A commit 100 = 1 of the partner's
// side is ignored (with a level-300 line): it would have the whole meeting
// replayed to it at will.

#include "meetings/IStreamCommitHandler.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {
class IRemoteSender;
}

namespace oxnetwork {

class CPseudoRouter;

class CStreamSendHandler : public oxasiolib::IStreamCommitHandler {
 public:
  static constexpr std::uint8_t kCommitType = 7;
  static constexpr std::uint8_t kMeetingClass = 6;
  static constexpr std::int32_t kCommitCommitted = 1;
  static constexpr std::int32_t kCommitBegin = 2;
  static constexpr std::int32_t kCommitEnd = 3;
  static constexpr std::int32_t kCommitSent = 4;

  explicit CStreamSendHandler(std::weak_ptr<CPseudoRouter> router);
  ~CStreamSendHandler() override;

  void OnCommitCommand(const oxhelper::BCommand& command,
                       const std::shared_ptr<oxasiolib::IRemoteSender>& connection) override;
  void OnParticipantCommand(const oxhelper::BCommand&) override {}

  void SynchronizeRemoteSender(const std::shared_ptr<oxasiolib::IRemoteSender>& routerSender,
                               const std::shared_ptr<oxasiolib::IRemoteSender>& newSender);

 private:
  const std::weak_ptr<CPseudoRouter> m_router;
};

}  // namespace oxnetwork

#pragma once
// How the meeting control makes the record of a participant it admits: from
// the participant's record command, the connection it arrived over and that
// connection's command sender, a record owned by shared reference.

#include <memory>

namespace oxhelper {
class BCommand;
}

namespace oxasiolib {

class CParticipantRouter;
class IPrioritizedSender;
class IRemoteSender;

class IParticipantRouterFactory {
 public:
  virtual ~IParticipantRouterFactory();
  virtual std::shared_ptr<CParticipantRouter> Create(const oxhelper::BCommand& record,
                                                     const std::shared_ptr<IRemoteSender>& connection,
                                                     const std::shared_ptr<IPrioritizedSender>& commandSender) = 0;
};

}  // namespace oxasiolib

#pragma once
// The participant records of the meeting control: plain CParticipantRouter
// records, each made by make_shared so that it can hand out shared
// references to itself.

#include "meetings/IParticipantRouterFactory.h"

#include <memory>

namespace oxasiolib {

class CParticipantRouterFactory : public IParticipantRouterFactory {
 public:
  std::shared_ptr<CParticipantRouter> Create(const oxhelper::BCommand& record,
                                             const std::shared_ptr<IRemoteSender>& connection,
                                             const std::shared_ptr<IPrioritizedSender>& commandSender) override;
};

}  // namespace oxasiolib

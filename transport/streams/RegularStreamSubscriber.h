#pragma once
// The subscriber of a regular stream: hands every share to the participant's
// prioritized sender. Once the participant's sender has gone the share cannot
// be sent and completes at once with AsioLib 16 (nobody to forward it to), so
// that the source's handlers still run.

#include "transport/streams/SubscriberBase.h"

#include <memory>

namespace oxasiolib {

class RegularStreamSubscriber : public SubscriberBase {
 public:
  using SubscriberBase::SubscriberBase;

  void Send(const std::shared_ptr<PrioritizedCommand>& command) override;
};

}  // namespace oxasiolib

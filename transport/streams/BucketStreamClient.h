#pragma once
// The bucket stream that the stream factory makes for a bucket descriptor:
// relays as BucketStream does and does nothing more when a subscriber is added.

#include "transport/streams/BucketStream.h"

#include <memory>

namespace oxasiolib {

class BucketStreamClient final : public BucketStream {
 public:
  BucketStreamClient(const std::shared_ptr<IRemoteSender>& sourceSender, const oxhelper::DataStream& descriptor,
                     std::unique_ptr<BucketStreamSubscriberFactory> subscriberFactory,
                     std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                     const boost::asio::any_io_executor& executor);
  ~BucketStreamClient() override;

  void OnSubscriberAdded() override;
};

}  // namespace oxasiolib

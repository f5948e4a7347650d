/*
 * Completes BucketStream into a class that can be instantiated, passing the constructor arguments
 * on unchanged and leaving all relaying to the base.
 */
#include "transport/streams/BucketStreamClient.h"

#include "transport/streams/BucketStreamSubscriberFactory.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <utility>

namespace oxasiolib {

BucketStreamClient::BucketStreamClient(const std::shared_ptr<IRemoteSender>& sourceSender,
                                       const oxhelper::DataStream& descriptor,
                                       std::unique_ptr<BucketStreamSubscriberFactory> subscriberFactory,
                                       std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                                       const boost::asio::any_io_executor& executor)
    : BucketStream(sourceSender, descriptor, std::move(subscriberFactory), std::move(commandFactory), executor) {}

BucketStreamClient::~BucketStreamClient() = default;

// Empty on purpose: the base declares it pure virtual and calls it after each successful add, so a
// body has to exist.
void BucketStreamClient::OnSubscriberAdded() {}

}  // namespace oxasiolib

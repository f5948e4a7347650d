#pragma once
// The subscriber factory of a cached stream: every participant gets a
// CachedStreamSubscriber. While the stream's cache file is empty the
// subscriber is live at once; otherwise it gets a reader of the file and
// replays it first. A reader that cannot be made or started refuses the
// subscription with MeetingError 1.

#include "transport/streams/ISubscriberFactory.h"

#include <cstdint>
#include <memory>

namespace oxhelper {
class DataStream;
}

namespace oxasiolib {

class IStreamReaderFactory;
class IStreamWriter;
class PrioritizedCommandFactory;

class CachedStreamSubscriberFactory : public ISubscriberFactory {
 public:
  CachedStreamSubscriberFactory(const oxhelper::DataStream& descriptor, std::uint32_t streamFactoryId,
                                std::shared_ptr<IStreamReaderFactory> readerFactory,
                                std::shared_ptr<IStreamWriter> writer,
                                std::shared_ptr<PrioritizedCommandFactory> commandFactory);
  ~CachedStreamSubscriberFactory() override;

  std::shared_ptr<ISubscriber> CreateSubscriber(const std::weak_ptr<IPrioritizedSender>& sender,
                                                const oxhelper::ParticipantIdentifier& participant,
                                                oxhelper::MeetingError& error) override;

 private:
  const std::shared_ptr<IStreamReaderFactory> m_readerFactory;
  const std::shared_ptr<IStreamWriter> m_writer;
  const std::uint32_t m_streamId;
  const std::uint32_t m_streamFactoryId;
  const std::uint8_t m_priority;
  const bool m_prioritizedAttribute;
  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
};

}  // namespace oxasiolib

/*
 * Creates the subscriber first and then decides from the size of the cache whether it needs a
 * replay. For a replay it joins subscriber and reader: the subscriber owns the reader, and the
 * reader calls back into the subscriber with each piece it has read. Any standard exception on the
 * way turns into an error code and a null result.
 */
#include "transport/streams/CachedStreamSubscriberFactory.h"

#include "core/commands/DataStream.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "transport/streams/CachedStreamSubscriber.h"
#include "transport/streams/IStreamReader.h"
#include "transport/streams/IStreamReaderFactory.h"
#include "transport/streams/IStreamWriter.h"
#include "transport/streams/PrioritizedCommandFactory.h"

#include <exception>
#include <utility>

namespace oxasiolib {

// Copies the few descriptor fields it needs, so the descriptor need not outlive the call. A null
// command factory is replaced by a default one that all subscribers made here share.
CachedStreamSubscriberFactory::CachedStreamSubscriberFactory(const oxhelper::DataStream& descriptor,
                                                             std::uint32_t streamFactoryId,
                                                             std::shared_ptr<IStreamReaderFactory> readerFactory,
                                                             std::shared_ptr<IStreamWriter> writer,
                                                             std::shared_ptr<PrioritizedCommandFactory> commandFactory)
    : m_readerFactory(std::move(readerFactory)),
      m_writer(std::move(writer)),
      m_streamId(descriptor.m_streamId),
      m_streamFactoryId(streamFactoryId),
      m_priority(descriptor.m_priority),
      m_prioritizedAttribute(descriptor.m_prioritizedCommand),
      m_commandFactory(commandFactory ? std::move(commandFactory) : std::make_shared<PrioritizedCommandFactory>()) {}

CachedStreamSubscriberFactory::~CachedStreamSubscriberFactory() = default;

std::shared_ptr<ISubscriber> CachedStreamSubscriberFactory::CreateSubscriber(
    const std::weak_ptr<IPrioritizedSender>& sender, const oxhelper::ParticipantIdentifier& participant,
    oxhelper::MeetingError& error) {
  error = oxhelper::MeetingError_Success;
  auto subscriber = std::make_shared<CachedStreamSubscriber>(sender, participant, m_commandFactory, m_writer,
                                                             m_priority, m_streamId, m_prioritizedAttribute);
  // A new subscriber starts out live, so without a writer or with an empty file it can be returned
  // as it is.
  if (!m_writer || m_writer->GetSize() == 0) return subscriber;
  try {
    if (!m_readerFactory) throw oxhelper::CException("no reader factory");
    // A strong capture would close a cycle, because the subscriber holds the reader that is given
    // this callback.
    std::weak_ptr<CachedStreamSubscriber> weak = subscriber;
    std::shared_ptr<IStreamReader> reader = m_readerFactory->CreateReader(
        [weak](boost::asio::streambuf& buffer) {
          if (const std::shared_ptr<CachedStreamSubscriber> self = weak.lock()) self->FileWasRead(buffer);
        },
        m_streamFactoryId, m_streamId);
    if (!reader) throw oxhelper::CException("no reader");
    // This must come before the first read: it takes the subscriber out of its live state. If a
    // piece arrived while it was still live, the replay would stop after that piece.
    subscriber->SetReader(reader);
    reader->ReadNext();
  } catch (const std::exception& e) {
    error = oxhelper::MeetingError_CacheFileFailed;
    oxhelper::LogException(L"CachedStreamSubscriberFactory::CreateSubscriber(): CAsyncReadFile::CreateCacheFile() failed:",
                           e);
    // The half-prepared subscriber is given up here; a late callback finds its weak pointer
    // expired and does nothing.
    return nullptr;
  }
  return subscriber;
}

}  // namespace oxasiolib

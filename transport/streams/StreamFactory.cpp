/*
 * Turns a stream descriptor into a stream object, or into a null pointer when the stream is
 * refused. CreateStream picks the kind and passes the two kinds that can be refused to
 * CreatePrivateStream and CreateCachedStream; bucket and regular streams are made in place, each
 * with its own subscriber factory. A refusal is logged where it is found, before the null pointer
 * goes back to the caller. The members are const, so the streams made here share one command
 * factory and one executor and no call changes the factory's own state.
 */
#include "transport/streams/StreamFactory.h"

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/session/IRemoteSender.h"
#include "transport/streams/BucketStreamClient.h"
#include "transport/streams/BucketStreamSubscriberFactory.h"
#include "transport/streams/CachedStream.h"
#include "transport/streams/CachedStreamSubscriberFactory.h"
#include "transport/streams/DoubleLayeredStream.h"
#include "transport/streams/IStreamWriter.h"
#include "transport/streams/IStreamWriterFactory.h"
#include "transport/streams/MeetingStreamCommands.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/PrivateStream.h"
#include "transport/streams/RegularStream.h"
#include "transport/streams/StreamSubscriberFactory.h"

#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace oxasiolib {

// A missing command factory is replaced by a new one, so the streams can be handed
// m_commandFactory without a check. The writer and reader factories are stored as they come, null
// included: without a writer factory, CreateCachedStream refuses with MeetingError_NoCacheFile.
StreamFactory::StreamFactory(std::uint32_t factoryId, std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                             std::shared_ptr<IStreamWriterFactory> writerFactory,
                             std::shared_ptr<IStreamReaderFactory> readerFactory,
                             const boost::asio::any_io_executor& executor)
    : m_commandFactory(commandFactory ? std::move(commandFactory) : std::make_shared<PrioritizedCommandFactory>()),
      m_writerFactory(std::move(writerFactory)),
      m_readerFactory(std::move(readerFactory)),
      m_factoryId(factoryId),
      m_executor(executor) {}

StreamFactory::~StreamFactory() = default;

// A descriptor with several flags set gets one kind only: private and cached together give a
// PrivateStream, and no cache writer is made. target and targetSender are used for private streams
// alone, request and notify for the two kinds that can be refused.
std::shared_ptr<IStream> StreamFactory::CreateStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                                     const oxhelper::ParticipantIdentifier& target,
                                                     const std::weak_ptr<IPrioritizedSender>& targetSender,
                                                     const oxhelper::DataStream& descriptor,
                                                     const oxhelper::BCommand& request, bool notify) {
  std::shared_ptr<IStream> stream;
  if (descriptor.m_private) {
    stream = CreatePrivateStream(sourceSender, target, targetSender, descriptor, request, notify);
  } else if (descriptor.m_cached) {
    stream = CreateCachedStream(sourceSender, descriptor, request, notify);
  } else if (descriptor.m_bucket) {
    stream = std::make_shared<BucketStreamClient>(sourceSender, descriptor,
                                                  std::make_unique<BucketStreamSubscriberFactory>(), m_commandFactory,
                                                  m_executor);
  } else {
    stream = std::make_shared<RegularStream>(sourceSender, descriptor, std::make_unique<StreamSubscriberFactory>(),
                                             m_commandFactory, m_executor);
  }
  // Wrapping comes last so that it works the same for each of the four kinds. The null check keeps
  // a refusal visible: a double-layered cached stream whose writer fails stays null, where a
  // wrapper around nothing would look like a stream to the caller.
  if (stream && descriptor.m_doubleLayered) stream = std::make_shared<DoubleLayeredStream>(stream, m_executor);
  return stream;
}

std::shared_ptr<IStream> StreamFactory::CreatePrivateStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                                            const oxhelper::ParticipantIdentifier& target,
                                                            const std::weak_ptr<IPrioritizedSender>& targetSender,
                                                            const oxhelper::DataStream& descriptor,
                                                            const oxhelper::BCommand& request, bool notify) {
  // A target of session 5 and client 0 is invalid, and so is one of session 0 and client 5. The
  // sender is only tested for presence, not locked: the stream receives the weak reference, so the
  // sender may still go away later.
  const bool invalid = target == descriptor.m_sourceParticipant || target.GetSessionNumber() == 0 ||
                       target.GetClientNumber() == 0 || targetSender.expired();
  // The log line, the error reply and the null result all depend on notify here, unlike in
  // CreateCachedStream, where notify decides about the reply alone.
  if (invalid && notify) {
    oxhelper::LogFormatted(
        boost::wformat(L"StreamFactory[%1%]::CreatePrivateStream(): private stream target invalid %2%") % m_factoryId %
            target,
        300);
    SendErrorReply(request, sourceSender, oxhelper::MeetingError_InvalidPrivateTarget);
    return nullptr;
  }
  return std::make_shared<PrivateStream>(sourceSender, descriptor, targetSender, target, m_commandFactory,
                                         m_executor);
}

// The writer is made first because the subscriber factory and the stream both receive it; nothing
// else is built until it exists. A failure gives null whatever notify says.
std::shared_ptr<IStream> StreamFactory::CreateCachedStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                                           const oxhelper::DataStream& descriptor,
                                                           const oxhelper::BCommand& request, bool notify) {
  std::shared_ptr<IStreamWriter> writer;
  // Only the making of the writer is guarded. An exception from the constructors further down, or
  // one not derived from std::exception, passes through to the caller.
  try {
    if (m_writerFactory) writer = m_writerFactory->CreateWriter(m_factoryId, descriptor.m_streamId);
  } catch (const std::exception& e) {
    oxhelper::LogFormatted(boost::wformat(L"StreamFactory[%1%]::CreateCachedStream: StreamID %2% "
                                          L"CAsyncWriteFile::CreateCacheFile() failed: %3%") %
                               m_factoryId % descriptor.m_streamId % oxhelper::StringToWString(e.what()),
                           300);
    if (notify) SendErrorReply(request, sourceSender, oxhelper::MeetingError_CacheFileFailed);
    return nullptr;
  }
  // A null writer without an exception has two sources: there is no writer factory, or
  // CreateWriter returned null. Both get the same log line and the same error code, which differs
  // from the code for a throw.
  if (!writer) {
    oxhelper::LogFormatted(boost::wformat(L"StreamFactory[%1%]::CreateCachedStream(): StreamID %2% "
                                          L"CAsyncWriteFile::CreateCacheFile() failed: not enoug free disk space") %
                               m_factoryId % descriptor.m_streamId,
                           300);
    if (notify) SendErrorReply(request, sourceSender, oxhelper::MeetingError_NoCacheFile);
    return nullptr;
  }
  // The subscriber factory gets the same writer as the stream below, so both sides work with one
  // cache file.
  auto subscribers = std::make_unique<CachedStreamSubscriberFactory>(descriptor, m_factoryId, m_readerFactory, writer,
                                                                     m_commandFactory);
  auto stream = std::make_shared<CachedStream>(sourceSender, descriptor, std::move(subscribers), m_commandFactory,
                                               writer, m_executor);
  // Restart is called here, before CreateStream can wrap the stream, so it reaches the
  // CachedStream itself and not a DoubleLayeredStream around it.
  if (request.GetParamBool(oxhelper::MeetingParam::Synchronisation).second) stream->Restart();
  return stream;
}

}  // namespace oxasiolib

#pragma once
// The stream factory of a meeting control. The descriptor decides the kind,
// first match wins: private, cached, bucket, else regular; a double-layered
// descriptor wraps the stream made in a DoubleLayeredStream.
//
// Refusals (answered with the request, Error set, when notify is true):
// - a private stream whose target is the source itself, has a zero word, or
//   comes without a sender: 9 (without notify the stream is made anyway);
// - a cached stream whose cache file cannot be made: 1 when making the writer
//   throws, 10 when there is none.
// A cached stream registered with Synchronisation = 1 starts restarting at once.
//
// The streams it makes post their completions to the executor given.

#include "transport/streams/IStreamFactory.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>

namespace oxasiolib {

class IStreamReaderFactory;
class IStreamWriterFactory;
class PrioritizedCommandFactory;

class StreamFactory : public IStreamFactory {
 public:
  StreamFactory(std::uint32_t factoryId, std::shared_ptr<PrioritizedCommandFactory> commandFactory,
                std::shared_ptr<IStreamWriterFactory> writerFactory,
                std::shared_ptr<IStreamReaderFactory> readerFactory, const boost::asio::any_io_executor& executor);
  ~StreamFactory() override;

  std::shared_ptr<IStream> CreateStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                        const oxhelper::ParticipantIdentifier& target,
                                        const std::weak_ptr<IPrioritizedSender>& targetSender,
                                        const oxhelper::DataStream& descriptor, const oxhelper::BCommand& request,
                                        bool notify) override;

  std::uint32_t GetFactoryId() const { return m_factoryId; }

 private:
  std::shared_ptr<IStream> CreatePrivateStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                               const oxhelper::ParticipantIdentifier& target,
                                               const std::weak_ptr<IPrioritizedSender>& targetSender,
                                               const oxhelper::DataStream& descriptor,
                                               const oxhelper::BCommand& request, bool notify);
  std::shared_ptr<IStream> CreateCachedStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                              const oxhelper::DataStream& descriptor,
                                              const oxhelper::BCommand& request, bool notify);

  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
  const std::shared_ptr<IStreamWriterFactory> m_writerFactory;
  const std::shared_ptr<IStreamReaderFactory> m_readerFactory;
  const std::uint32_t m_factoryId;
  const boost::asio::any_io_executor m_executor;
};

}  // namespace oxasiolib

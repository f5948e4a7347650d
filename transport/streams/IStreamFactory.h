#pragma once
// Makes the stream object for a participant's registration: the meeting
// control asks for one with the registration's descriptor and keeps it under
// its stream id. A stream that cannot work is refused: the factory answers the
// requester itself (when notify is true) and returns none. No operation throws.

#include "core/runtime/ParticipantIdentifier.h"

#include <memory>

namespace oxhelper {
class BCommand;
class DataStream;
}  // namespace oxhelper

namespace oxasiolib {

class IPrioritizedSender;
class IRemoteSender;
class IStream;

class IStreamFactory {
 public:
  IStreamFactory() = default;
  IStreamFactory(const IStreamFactory&) = delete;
  IStreamFactory& operator=(const IStreamFactory&) = delete;
  virtual ~IStreamFactory();

  // The source's connection, the target of a private stream with its sender,
  // the descriptor, the MeetingRegisterStream that asked (answered with its
  // Error set on a refusal) and whether the meeting sends such answers.
  virtual std::shared_ptr<IStream> CreateStream(const std::shared_ptr<IRemoteSender>& sourceSender,
                                                const oxhelper::ParticipantIdentifier& target,
                                                const std::weak_ptr<IPrioritizedSender>& targetSender,
                                                const oxhelper::DataStream& descriptor,
                                                const oxhelper::BCommand& request, bool notify) = 0;
};

}  // namespace oxasiolib

#pragma once
// The transfer engine's agent for a participant's data streams: it has the
// session's participant manager register a stream with the partner (the
// participant's main stream, and a stream of its own for each sending
// transfer when the partner supports it), closes a stream, and passes on
// the partner's subscriptions to streams.
//
// Always owned through a shared pointer: a registration's reply holds the
// controller until it arrives, the subscription slots only its weak self.
//
// Threads: the replies and the subscription notifications are forwarded on
// the thread on which the participant manager delivers them (it may be the
// calling thread, inside CreateStream or SubscribeStreamEvents). m_mutex
// guards only the connection list; nothing is called under it.

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverType.h"
#include "ipc/CBCommandCallback.h"

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class ITransferParticipantOptions;

class TransferStreamController : public std::enable_shared_from_this<TransferStreamController> {
 public:
  // Told once per CreateStream whether the stream exists, with its id (0
  // when not).
  using ReadyCallback = std::function<void(bool success, std::uint32_t streamId)>;
  // (stream id, enabled, subscriber) for every subscription the partner
  // reports, whichever stream it is.
  using SubscriptionCallback =
      std::function<void(std::uint32_t streamId, bool enabled, const oxhelper::ParticipantIdentifier& subscriber)>;

  // The close-stream command (class 6, type 2) and its parameters.
  static constexpr std::uint8_t kCloseStreamCommandType = 2;
  static constexpr std::uint8_t kStreamCommandClass = 6;
  static constexpr std::uint8_t kParamStreamId = 3;
  static constexpr std::uint8_t kParamError = 4;
  static constexpr std::uint8_t kParamCloseFlag = 100;

  // The tag travels as its low and high 32-bit words.
  TransferStreamController(DataTransceiverType type, std::int32_t streamType, bool allParticipants,
                           std::uint32_t streamTagLow, std::uint32_t streamTagHigh,
                           std::shared_ptr<ITransferParticipantOptions> options);
  TransferStreamController(const TransferStreamController&) = delete;
  TransferStreamController& operator=(const TransferStreamController&) = delete;
  // Disconnects every subscription slot.
  virtual ~TransferStreamController();

  // Connects the callback to the participant manager's subscription
  // notification (which may first replay the subscriptions it knows).
  // Nothing without options, session or participant manager.
  virtual void SubscribeStreamEvents(SubscriptionCallback callback);
  // Registers a stream with the partner (to the options' participant unless
  // the all-participants flag is set). Without options, session or
  // participant manager nothing happens and the callback is never called; a
  // partner without meeting commands gets (false, 0) at once and no
  // registration.
  virtual void CreateStream(ReadyCallback ready);
  // Sends the close-stream command on the options' transfer socket; stream
  // 0 or a socket that is gone or closed: a level-200 line, nothing sent.
  virtual void CloseStream(std::uint32_t streamId, bool closeFlag);

  // The reply handler of a registration. The ready callback gets (true, id)
  // only for a reply of result 0 that names a stream (a 4-byte parameter 3,
  // not 0); else (false, 0).
  void OnStreamRegistered(const oxhelper::BCommand& reply, oxclientbase::CBCommandCallback::ECallbackResult result,
                          const ReadyCallback& ready);

 private:
  const DataTransceiverType m_type;
  const std::int32_t m_streamType;
  const bool m_allParticipants;
  const std::uint32_t m_streamTagLow;
  const std::uint32_t m_streamTagHigh;
  const std::shared_ptr<ITransferParticipantOptions> m_options;
  std::mutex m_mutex;
  std::vector<boost::signals2::connection> m_connections;  // under m_mutex
};

}  // namespace oxdatatransceiver

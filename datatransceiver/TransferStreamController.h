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
// A partner may subscribe a stream before the registration's reply reaches
// the device (the network side tells the subscription first): while a
// registration is outstanding the controller keeps the other participants'
// subscriptions it hears (at most kEarlySubscriptions, the rest counted in
// one line), and when a reply names one of their streams it tells them
// again, right after the ready callback, so that a caller who waits for the
// subscription of the stream it was just given hears it.
//
// Threads: the replies and the subscription notifications are forwarded on
// the thread on which the participant manager delivers them (it may be the
// calling thread, inside CreateStream or SubscribeStreamEvents). m_mutex
// guards the connection list, the callbacks and the early subscriptions;
// nothing is called under it.

#include <boost/signals2/connection.hpp>
#include <cstddef>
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
  // The subscriptions kept while registrations are outstanding.
  static constexpr std::size_t kEarlySubscriptions = 64;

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
  // not 0); else (false, 0). Then the subscriptions of that stream heard
  // before the reply are told again.
  void OnStreamRegistered(const oxhelper::BCommand& reply, oxclientbase::CBCommandCallback::ECallbackResult result,
                          const ReadyCallback& ready);

 private:
  struct Subscription {
    std::uint32_t streamId = 0;
    bool enabled = false;
    oxhelper::ParticipantIdentifier subscriber;
  };
  // Every subscription the manager reports: kept when early, then forwarded.
  void OnSubscription(const Subscription& subscription);
  // The early subscriptions of the stream, taken out.
  std::vector<Subscription> TakeEarly(std::uint32_t streamId);
  // One registration is answered: with none outstanding the rest is dropped.
  void RegistrationAnswered();
  void Tell(const std::vector<Subscription>& subscriptions);

  const DataTransceiverType m_type;
  const std::int32_t m_streamType;
  const bool m_allParticipants;
  const std::uint32_t m_streamTagLow;
  const std::uint32_t m_streamTagHigh;
  const std::shared_ptr<ITransferParticipantOptions> m_options;
  std::mutex m_mutex;
  std::vector<boost::signals2::connection> m_connections;  // under m_mutex
  std::vector<SubscriptionCallback> m_callbacks;           // under m_mutex
  std::size_t m_outstanding = 0;                           // registrations, under m_mutex
  std::vector<Subscription> m_early;                       // under m_mutex
  std::size_t m_earlyDropped = 0;                          // under m_mutex
  oxhelper::ParticipantIdentifier m_own;                   // under m_mutex
};

}  // namespace oxdatatransceiver

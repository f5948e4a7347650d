#pragma once
// The events and states shared by the state machines that set up a UDP path
// (the UDP-to-router connector, the hole puncher). Events are values: the
// engine copies one when it queues or defers it. States carry no data here;
// their type names are what the log shows of them.

#include "transport/udp/IUdpSocket.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace oxasiolib {

class IUdpCmdBuffer;

namespace oxudpsm {

class Event {
 public:
  virtual ~Event();
  virtual std::unique_ptr<Event> Clone() const = 0;
};

template <class Derived>
class EventOf : public Event {
 public:
  std::unique_ptr<Event> Clone() const override { return std::make_unique<Derived>(static_cast<const Derived&>(*this)); }
};

// Raised by the engine after a handled event, so that rows without an event can fire.
struct Completion : EventOf<Completion> {};

struct FatalError : EventOf<FatalError> {
  FatalError(boost::system::error_code c, std::wstring t) : code(c), text(std::move(t)) {}
  boost::system::error_code code;
  std::wstring text;
};
struct Succeeded : EventOf<Succeeded> {};
struct StartEstablishUdpTimer : EventOf<StartEstablishUdpTimer> {};
struct ReceivedDatagram : EventOf<ReceivedDatagram> {
  ReceivedDatagram(std::size_t n, std::shared_ptr<IUdpCmdBuffer> b, std::shared_ptr<IUdpSocket::Endpoint> s)
      : length(n), buffer(std::move(b)), sender(std::move(s)) {}
  std::size_t length;
  std::shared_ptr<IUdpCmdBuffer> buffer;
  std::shared_ptr<IUdpSocket::Endpoint> sender;
};
struct StartReceiving : EventOf<StartReceiving> {};
struct StopReceiving : EventOf<StopReceiving> {};

struct NextPacket : EventOf<NextPacket> {
  // One datagram to send: the buffer, where to, and the socket-option kind
  // whose guard is held while it is sent.
  struct SendTask {
    std::shared_ptr<IUdpCmdBuffer> buffer;
    IUdpSocket::Endpoint destination;
    std::int32_t optionKind = 1;
  };
  using Queue = std::deque<SendTask>;
  explicit NextPacket(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
  std::shared_ptr<Queue> queue;
};
struct SendingStarted : EventOf<SendingStarted> {
  explicit SendingStarted(std::shared_ptr<NextPacket::Queue> q) : queue(std::move(q)) {}
  std::shared_ptr<NextPacket::Queue> queue;
};
struct AllPacketsSent : EventOf<AllPacketsSent> {};

// States of the result, receive and send regions.
struct AllOk {};
struct ErrorState {};
struct FinishedState {};
struct NotReceiving {};
struct Receiving {};
struct ReadyToSend {};
struct SendInProgress {};

}  // namespace oxudpsm

// The initial state of a creator's own main region.
struct InitialState {};

}  // namespace oxasiolib

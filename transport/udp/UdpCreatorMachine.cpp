/*
 * Drives the set-up of a UDP path as parallel regions of one event engine, fed through Raise. A
 * datagram goes from ReceiveNext over the strand to OnPacketReceived, becomes a ReceivedDatagram
 * event and reaches the derived class's HandleDatagram; once establishing is cleared it goes to
 * the connection instead. Outgoing queues enter as SendingStarted and circle between SendNext and
 * NextPacket until they are empty. ResultRegion turns the first Succeeded or FatalError into the
 * base class's reports. Socket completions are posted back to the strand, so the regions' plain
 * members need no lock.
 */
#include "transport/udp/UdpCreatorMachine.h"

#include "transport/connection/SocketOption.h"
#include "transport/udp/EmergingUdpConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace oxasiolib {

using namespace oxudpsm;

// Decides the outcome once: both end states hold until Reset, so whichever of Succeeded and
// FatalError comes first wins and a later one reports nothing.
class UdpCreatorMachine::ResultRegion : public Region {
 public:
  explicit ResultRegion(UdpCreatorMachine& machine) : m_machine(machine) {}
  const std::type_info& ActiveState() const override {
    switch (m_state) {
      case State::Error: return typeid(ErrorState);
      case State::Finished: return typeid(FinishedState);
      default: return typeid(AllOk);
    }
  }
  bool IsTerminated() const override { return m_state != State::Ok; }
  void Reset() override { m_state = State::Ok; }
  Outcome Offer(const Event& event) override {
    if (m_state != State::Ok) return Outcome::None;
    if (dynamic_cast<const StartEstablishUdpTimer*>(&event) != nullptr) {
      // Made at the first start event and kept, so a further one arms the same timer.
      if (!m_timer) m_timer = m_machine.MakeTimer();
      m_machine.Wait(*m_timer, m_machine.m_settings.establishingTime,
                     [](UdpCreatorMachine& machine, const boost::system::error_code& error) {
                       // An error means the wait did not run out, for instance because ExitActive
                       // cancelled it, so it must not end the attempt as a time-out.
                       if (error) return;
                       machine.Raise(FatalError(boost::system::error_code(0, boost::system::system_category()),
                                                L"establish udp connection timed out"));
                     });
      return Outcome::Handled;
    }
    if (const auto* fatal = dynamic_cast<const FatalError*>(&event)) {
      // The exit action has to run before m_state changes, because ExitActive does nothing once
      // the state has left Ok.
      ExitActive(event);
      m_machine.Log(L"create udp connection was not successful: " + fatal->text, 100);
      m_machine.ReportConnectFailure();
      m_state = State::Error;
      return Outcome::Handled;
    }
    if (dynamic_cast<const Succeeded*>(&event) != nullptr) {
      ExitActive(event);
      m_machine.Log(L"create udp connection was successful", 100);
      m_machine.ApplyRemoteEndpoint();
      m_machine.ClearEstablishing();
      // The endpoint is applied and establishing cleared before this report, so the callback gets
      // a connection that is ready, and a datagram completing from here on goes to that
      // connection. Finished is not reported here; OnPacketReceived does so after the first
      // delivery.
      m_machine.ReportConnectResult(ConnectResult::Connected, m_machine.IsPrepareSwitchReceived());
      m_state = State::Finished;
      return Outcome::Handled;
    }
    return Outcome::None;
  }
  // Leaving AllOk: the timer goes, and the leaving event is raised once more
  // (queued and dropped inside a transition; processed at once by Stop).
  void ExitActive(const Event& event) override {
    if (m_state != State::Ok) return;
    if (m_timer) m_timer->Cancel();
    // During a stop this second raise is what brings the FatalError to Offer, so an attempt still
    // in AllOk reports its failure; in an end state the check above prevents that.
    m_machine.Raise(event);
  }

 private:
  enum class State { Ok, Error, Finished };
  UdpCreatorMachine& m_machine;
  State m_state = State::Ok;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
};

class UdpCreatorMachine::ReceiveRegion : public Region {
 public:
  explicit ReceiveRegion(UdpCreatorMachine& machine) : m_machine(machine) {}
  const std::type_info& ActiveState() const override {
    return m_receiving ? typeid(Receiving) : typeid(NotReceiving);
  }
  void Reset() override { m_receiving = false; }
  Outcome Offer(const Event& event) override {
    // Accepted while already receiving as well: OnPacketReceived raises this event after a receive
    // error to issue the next receive.
    if (dynamic_cast<const StartReceiving*>(&event) != nullptr) {
      m_machine.ReceiveNext();
      m_receiving = true;
      return Outcome::Handled;
    }
    if (!m_receiving) return Outcome::None;
    if (const auto* datagram = dynamic_cast<const ReceivedDatagram*>(&event)) {
      m_machine.HandleDatagram(datagram->length, datagram->buffer, datagram->sender);
      // The next receive follows the handling and has a buffer of its own, so the one just handled
      // is not overwritten. If that handling led to success, this receive is the one whose
      // datagram OnPacketReceived hands to the connection.
      m_machine.ReceiveNext();
      return Outcome::Handled;
    }
    if (dynamic_cast<const StopReceiving*>(&event) != nullptr) {
      m_receiving = false;
      return Outcome::Handled;
    }
    return Outcome::None;
  }

 private:
  UdpCreatorMachine& m_machine;
  bool m_receiving = false;
};

class UdpCreatorMachine::SendRegion : public Region {
 public:
  explicit SendRegion(UdpCreatorMachine& machine) : m_machine(machine) {}
  const std::type_info& ActiveState() const override {
    return m_sending ? typeid(SendInProgress) : typeid(ReadyToSend);
  }
  void Reset() override { m_sending = false; }
  Outcome Offer(const Event& event) override {
    if (const auto* started = dynamic_cast<const SendingStarted*>(&event)) {
      // A second queue must wait, since starting it now would put two sends in flight; the engine
      // keeps the event for later.
      if (m_sending) return Outcome::Deferred;
      // Set before SendNext, which raises AllPacketsSent for an empty queue; that event is
      // accepted only while sending.
      m_sending = true;
      m_machine.SendNext(started->queue);
      return Outcome::Handled;
    }
    if (!m_sending) return Outcome::None;
    if (const auto* next = dynamic_cast<const NextPacket*>(&event)) {
      m_machine.SendNext(next->queue);
      return Outcome::Handled;
    }
    if (dynamic_cast<const AllPacketsSent*>(&event) != nullptr) {
      m_sending = false;
      return Outcome::Handled;
    }
    return Outcome::None;
  }

 private:
  UdpCreatorMachine& m_machine;
  bool m_sending = false;
};

// The mode flag is stored as creator flag 1 or 0. The engine's prefix is read from m_settings, not
// from the parameter, which has been moved from by then. The regions are added in the order
// result, receive, send, and a derived class appends its own with AddMainRegion.
UdpCreatorMachine::UdpCreatorMachine(std::shared_ptr<EmergingUdpConnection> connection, bool modeFlag,
                                     ResultCallback result, FinishedCallback finished, Settings settings,
                                     oxhelper::DeadlineTimerFactory timers)
    : UdpConnectionCreatorBackend(std::move(connection), modeFlag ? 1 : 0, std::move(result), std::move(finished)),
      m_settings(std::move(settings)),
      m_timers(std::move(timers)),
      m_engine(m_settings.exceptionPrefix),
      m_result(std::make_unique<ResultRegion>(*this)),
      m_receive(std::make_unique<ReceiveRegion>(*this)),
      m_send(std::make_unique<SendRegion>(*this)) {
  m_engine.SetExceptionHook([this]() { OnActionException(); });
  m_engine.AddRegion(m_result.get());
  m_engine.AddRegion(m_receive.get());
  m_engine.AddRegion(m_send.get());
}

UdpCreatorMachine::~UdpCreatorMachine() = default;

// Needs a shared pointer to own the machine already, so it must not be reached from a constructor.
std::shared_ptr<UdpCreatorMachine> UdpCreatorMachine::Self() {
  return std::static_pointer_cast<UdpCreatorMachine>(shared_from_this());
}

std::unique_ptr<oxhelper::IDeadlineTimer> UdpCreatorMachine::MakeTimer() {
  return oxhelper::MakeDeadlineTimer(GetEmergingConnection()->GetStrand().get_inner_executor().context(), m_timers);
}

// The handler is called with whatever error the wait ends in, so each handler must check it. The
// captured pointer keeps the machine alive until then.
void UdpCreatorMachine::Wait(oxhelper::IDeadlineTimer& timer, const boost::posix_time::time_duration& delay,
                             std::function<void(UdpCreatorMachine&, const boost::system::error_code&)> handler) {
  oxhelper::AsyncWaitOn(timer, delay, GetEmergingConnection()->GetStrand(),
                        [self = Self(), handler = std::move(handler)](const boost::system::error_code& error) {
                          handler(*self, error);
                        });
}

void UdpCreatorMachine::StopMachine() {
  // The engine stops first, so a pending failure is reported before the connection is closed. The
  // error code is 0 because no system call failed; the text carries the reason.
  m_engine.Stop(FatalError(boost::system::error_code(0, boost::system::system_category()), m_settings.shutdownText));
  GetEmergingConnection()->CloseUnlessCarried();
}

void UdpCreatorMachine::ReceiveNext() {
  const std::shared_ptr<EmergingUdpConnection>& connection = GetEmergingConnection();
  // Buffer and sender are shared with the completion handler, because the receive writes into them
  // after this method has returned.
  std::shared_ptr<IUdpCmdBuffer> buffer = connection->CreateReceiveBuffer();
  auto sender = std::make_shared<IUdpSocket::Endpoint>();
  connection->ReceiveFrom(*buffer, *sender,
                          [self = Self(), buffer, sender](const boost::system::error_code& error, std::size_t length) {
                            boost::asio::post(self->GetEmergingConnection()->GetStrand(),
                                              [self, buffer, sender, error, length]() {
                                                self->OnPacketReceived(error, length, buffer, sender);
                                              });
                          });
}

void UdpCreatorMachine::OnPacketReceived(const boost::system::error_code& error, std::size_t length,
                                         const std::shared_ptr<IUdpCmdBuffer>& buffer,
                                         const std::shared_ptr<IUdpSocket::Endpoint>& sender) {
  const std::shared_ptr<EmergingUdpConnection>& connection = GetEmergingConnection();
  // After success the datagram belongs to the connection, and so does an error, which is passed on
  // unfiltered. No new receive is issued here, and StopReceiving brings the region back to
  // NotReceiving.
  if (!IsEstablishing()) {
    Log(L"delegate received datagram", 100);
    connection->DeliverDatagram(error, length, buffer, *sender);
    Raise(StopReceiving());
    ReportConnectFinished();
    return;
  }
  if (!error) {
    m_receiveErrorRun = 0;
    Raise(ReceivedDatagram(length, buffer, sender));
    return;
  }
  // A cancelled receive is no failure of the attempt: it is neither counted nor restarted.
  if (error == boost::asio::error::operation_aborted) return;
  Log((boost::wformat(L"receive failed e=%1%") % error.value()).str(), 300);
  ++m_receiveErrorRun;
  // With the limit of 16, errors 1 to 15 in a row each restart the receive on an open socket, and
  // the 16th falls through to the FatalError. A closed socket falls through at its first error.
  if (connection->IsSocketOpen() && m_receiveErrorRun < kReceiveErrorLimit) {
    Raise(StartReceiving());
    return;
  }
  const std::string message = error.message();
  Raise(FatalError(error, std::wstring(message.begin(), message.end())));
}

void UdpCreatorMachine::SendNext(const std::shared_ptr<NextPacket::Queue>& queue) {
  // A null queue counts as an empty one and ends the sending in the same way.
  if (!queue || queue->empty()) {
    Raise(AllPacketsSent());
    return;
  }
  // The task is moved out before pop_front destroys its slot. The queue itself is shared and
  // travels with each NextPacket event, so the rest of it survives between sends.
  NextPacket::SendTask task = std::move(queue->front());
  queue->pop_front();
  const std::shared_ptr<EmergingUdpConnection>& connection = GetEmergingConnection();
  // An installed factory replaces the default guard. The guard is created before the send and
  // captured by both handlers below, so the option stays in force until the completion has run on
  // the strand.
  std::shared_ptr<SocketOption> guard = m_socketOptions ? m_socketOptions(connection->GetSocket(), task.optionKind)
                                                        : SocketOption::Create(connection->GetSocket().Socket(),
                                                                               task.optionKind);
  std::shared_ptr<IUdpCmdBuffer> buffer = task.buffer;
  connection->SendTo(*buffer, task.destination,
                     [self = Self(), queue, guard, buffer](const boost::system::error_code& error, std::size_t) {
                       boost::asio::post(self->GetEmergingConnection()->GetStrand(), [self, queue, guard, error]() {
                         // A failed send is logged but does not end the attempt; the next datagram
                         // of the queue is still sent.
                         if (error) {
                           // The error as its category's name, a colon and its value.
                           const std::string name = error.category().name();
                           self->Log((boost::wformat(L"UHP.PacketSentFunctor error=%1%:%2%") %
                                      std::wstring(name.begin(), name.end()) % error.value())
                                         .str(),
                                     300);
                         }
                         self->Raise(NextPacket(queue));
                       });
                     });
}

}  // namespace oxasiolib

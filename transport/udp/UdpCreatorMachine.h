#pragma once
// The machine object of a UDP path's set-up: the back end (emerging
// connection, result and finished callbacks, flags), the engine, and the
// three regions every creator shares, in region order before the creator's
// own main region:
//
// - result: AllOk (establishing timer) -> ErrorState on FatalError (the
//   failure is reported: result 2, then finished) or -> FinishedState on
//   Succeeded (the remote endpoint is applied, datagrams are no longer
//   consumed, result 1 with the prepare-switch flag); leaving AllOk cancels
//   the timer and raises the leaving event once more;
// - receive: NotReceiving / Receiving, one receive outstanding per
//   StartReceiving; after success the datagram of the outstanding receive is
//   handed to the connection and the finished callback runs;
// - send: ReadyToSend / SendInProgress, a queue of datagrams worked off one
//   send at a time (a further queue is deferred until AllPacketsSent), each
//   send holding its socket-option guard until it completes.
//
// A receive error on an open socket restarts the receive; 16 errors with no
// datagram between them end the attempt as an error on a closed socket does,
// so that a socket that fails for ever cannot spin the strand.
//
// Everything runs on the connection's strand; every handler holds the
// machine, so it outlives its front end until the handler ran.

#include "core/runtime/DeadlineTimer.h"
#include "transport/udp/EmergingUdpConnection.h"
#include "transport/udp/UdpConnectionCreatorBackend.h"
#include "transport/udp/UdpSmEngine.h"
#include "transport/udp/UdpSmEvents.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace oxasiolib {

class SocketOption;

class UdpCreatorMachine : public UdpConnectionCreatorBackend {
 public:
  struct Settings {
    std::wstring exceptionPrefix;
    std::wstring shutdownText;
    boost::posix_time::time_duration establishingTime;
  };
  // Receive errors in a row, with no datagram between them, that end the attempt.
  static constexpr int kReceiveErrorLimit = 16;

  UdpCreatorMachine(std::shared_ptr<EmergingUdpConnection> connection, bool modeFlag, ResultCallback result,
                    FinishedCallback finished, Settings settings, oxhelper::DeadlineTimerFactory timers);
  ~UdpCreatorMachine() override;

  void Raise(const oxudpsm::Event& event) { m_engine.Raise(event); }
  void Log(const std::wstring& text, int level) const { m_engine.Log(text, level); }
  // Every region back to its initial state (no entry action).
  void ResetRegions() { m_engine.ResetRegions(); }
  // Ends the attempt: the exit actions with a FatalError of the shutdown
  // text, the deferred queue emptied, the connection closed unless carried.
  void StopMachine();
  bool GetModeFlag() const { return GetCreatorFlag() != 0; }
  // Events waiting in the deferred queue.
  std::size_t GetDeferredCount() const { return m_engine.GetDeferredCount(); }

  // Runs the work on the connection's strand: at once when the caller is in
  // it, else dispatched with the machine held.
  template <class Work>
  void OnStrand(Work work);

  // Makes the socket-option guard a send holds until it completes (kind 1:
  // a guard on the socket's handle, other kinds none).
  using SocketOptionFactory = std::function<std::shared_ptr<SocketOption>(IUdpSocket& socket, std::int32_t kind)>;
  void SetSocketOptionFactory(SocketOptionFactory factory) { m_socketOptions = std::move(factory); }

  std::unique_ptr<oxhelper::IDeadlineTimer> MakeTimer();
  // Arms the timer; the handler runs on the strand, holding the machine.
  void Wait(oxhelper::IDeadlineTimer& timer, const boost::posix_time::time_duration& delay,
            std::function<void(UdpCreatorMachine&, const boost::system::error_code&)> handler);

 protected:
  // The creator's own region, after the shared ones.
  void AddMainRegion(oxudpsm::Region* region) { m_engine.AddRegion(region); }
  // Runs when an action threw, before the FatalError of the exception is raised.
  virtual void OnActionException() {}
  // The creator's handling of a datagram received while the attempt runs.
  virtual void HandleDatagram(std::size_t length, const std::shared_ptr<IUdpCmdBuffer>& buffer,
                              const std::shared_ptr<IUdpSocket::Endpoint>& sender) = 0;

 private:
  class ResultRegion;
  class ReceiveRegion;
  class SendRegion;
  friend class ResultRegion;
  friend class ReceiveRegion;
  friend class SendRegion;

  std::shared_ptr<UdpCreatorMachine> Self();
  void ReceiveNext();
  void OnPacketReceived(const boost::system::error_code& error, std::size_t length,
                        const std::shared_ptr<IUdpCmdBuffer>& buffer, const std::shared_ptr<IUdpSocket::Endpoint>& sender);
  void SendNext(const std::shared_ptr<oxudpsm::NextPacket::Queue>& queue);

  const Settings m_settings;
  const oxhelper::DeadlineTimerFactory m_timers;
  oxudpsm::Engine m_engine;
  std::unique_ptr<ResultRegion> m_result;
  std::unique_ptr<ReceiveRegion> m_receive;
  std::unique_ptr<SendRegion> m_send;
  int m_receiveErrorRun = 0;
  SocketOptionFactory m_socketOptions;
};

template <class Work>
void UdpCreatorMachine::OnStrand(Work work) {
  auto& strand = GetEmergingConnection()->GetStrand();
  if (strand.running_in_this_thread()) {
    work(*this);
    return;
  }
  boost::asio::post(strand, [self = Self(), work = std::move(work)]() mutable { work(*self); });
}

}  // namespace oxasiolib

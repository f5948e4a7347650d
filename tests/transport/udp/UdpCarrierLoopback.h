#pragma once
// Two UDP carriers to each other's partner over loopback, each on a
// connection made for a router (the creation a test can give its socket
// to): sockets on 127.0.0.1, each end's remote endpoint the other's local
// one, partner connection numbers exchanged, transmission control version 2
// unless told otherwise, carriers from the carrier factory. The sending
// sockets may lose and repeat datagrams (LossyUdpSocket). Timers are the
// service's real ones unless a factory is given: the tests wait for the
// event they check, never for a time.

#include "tests/transport/udp/LossyUdpSocket.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/session/IRemoteSession.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/UdpCarrier.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>

namespace oxtest::udptest {

struct UdpLoopbackEnd {
  std::shared_ptr<oxasiolib::IRemoteSession> session;
  std::shared_ptr<oxasiolib::CUdpConnection> connection;
  std::shared_ptr<oxasiolib::UdpCarrier> carrier;
  LossyUdpSocket* socket = nullptr;
};

class UdpCarrierLoopback {
 public:
  struct Options {
    unsigned dropPerMille = 0;
    unsigned duplicatePerMille = 0;
    std::uint32_t seed = 1;
    std::uint32_t version = 1;
    oxhelper::DeadlineTimerFactory timers;
  };

  UdpCarrierLoopback(boost::asio::io_context& io, std::shared_ptr<oxasiolib::IRemoteSession> first,
                     std::shared_ptr<oxasiolib::IRemoteSession> second, const Options& options)
      : a(MakeEnd(io, std::move(first), options, options.seed)),
        b(MakeEnd(io, std::move(second), options, options.seed + 1)) {
    boost::system::error_code ec;
    a.socket->RemoteEndpoint() = b.socket->LocalEndpoint(ec);
    b.socket->RemoteEndpoint() = a.socket->LocalEndpoint(ec);
    a.connection->SetPartnerConnectionNumber(b.connection->GetConnectionNumber());
    b.connection->SetPartnerConnectionNumber(a.connection->GetConnectionNumber());
    for (UdpLoopbackEnd* end : {&a, &b}) {
      end->connection->ApplyRemoteEndpoint();
      end->carrier = std::static_pointer_cast<oxasiolib::UdpCarrier>(oxasiolib::CarrierFactory::CreateCarrier(
          end->connection, end->session, 0, oxhelper::CarrierType::UdpToPartner, true, options.timers));
      end->connection->setRemoteSession(end->carrier);
      end->connection->StartRead();
    }
  }
  UdpCarrierLoopback(const UdpCarrierLoopback&) = delete;
  UdpCarrierLoopback& operator=(const UdpCarrierLoopback&) = delete;
  ~UdpCarrierLoopback() { Close(); }

  // Closes both connections (the carriers end as they lose them).
  void Close() {
    for (UdpLoopbackEnd* end : {&a, &b}) {
      if (end->connection) end->connection->Close(false);
    }
  }

  UdpLoopbackEnd a;
  UdpLoopbackEnd b;

 private:
  static UdpLoopbackEnd MakeEnd(boost::asio::io_context& io, std::shared_ptr<oxasiolib::IRemoteSession> session,
                                const Options& options, std::uint32_t seed) {
    UdpLoopbackEnd end;
    end.session = std::move(session);
    LossyUdpSocket* made = nullptr;
    end.connection = oxasiolib::CUdpConnection::CreateForRouter(
        [&io, &options, &made, seed](const std::shared_ptr<oxasiolib::CUdpConnection>&,
                                     oxasiolib::CUdpConnection::Strand&) {
          auto socket = std::make_unique<LossyUdpSocket>(
              std::make_unique<oxasiolib::NativeUdpSocket>(io, boost::asio::ip::make_address("127.0.0.1")),
              options.dropPerMille, options.duplicatePerMille, seed);
          made = socket.get();
          return socket;
        },
        io, options.timers);
    end.socket = made;
    end.connection->SwitchTransmissionControl(options.version);
    return end;
  }
};

}  // namespace oxtest::udptest

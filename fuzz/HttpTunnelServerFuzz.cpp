// Two server connections of the HTTP tunnel over in-memory streams, with the
// real remote sessions and HTTP carriers they make: the input is what the
// clients send on either connection (request heads, bodies, pipelined
// requests, handshake probes, in any pieces), data the first connection's
// session sends its client, time passing and writes that stall. After the
// input everything is ended and the clock run out: every send completion of
// the session's data must have run exactly once, no session may be left in
// the manager, and while the input ran no connection held more than one
// read's worth of input, nor a carrier more queued data than its limit.
//
// Input: records of a kind byte, a 16-bit little-endian length and the bytes
// (fuzz/FuzzSupport.h, KindRecords): kind % 5 == 0 bytes for connection A, 1
// for connection B (in both, "@S" stands for the number of A's session, so
// that the requests can name it), 2 a command of the record's length (at most 32768) from
// A's session, 3 the clock moved by the first byte in seconds, 4 writes
// stall (first byte odd) or complete.
#include "fuzz/FuzzSupport.h"
#include "fuzz/InMemoryStreamConnection.h"
#include "tests/support/ManualClock.h"
#include "core/commands/CCommand.h"
#include "transport/carrier/HttpCarrier.h"
#include "transport/carrier/TcpCarrierBase.h"
#include "transport/connection/CHttpConnection.h"
#include "transport/connection/HttpRequestHeadParser.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::http_tunnel_server_fuzz {

namespace {

using oxasiolib::CHttpConnection;

constexpr int kTunnelFuzzMaxRecords = 128;
// One read's worth: the largest read size of a session.
constexpr std::size_t kTunnelFuzzMaxInput = 65536;

// A server connection whose socket is a pair of in-memory streams.
using TunnelFuzzConnection = oxfuzz::InMemoryStreamConnection<CHttpConnection>;

struct TunnelFuzzWorld {
  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  std::vector<std::shared_ptr<oxasiolib::RemoteSession>> sessions;
  std::vector<std::shared_ptr<TunnelFuzzConnection>> connections;
  // Runs of each send completion, by send.
  std::shared_ptr<std::vector<int>> completions = std::make_shared<std::vector<int>>();

  void Poll() {
    io.restart();
    io.poll();
  }

  void CheckBounds() {
    for (const auto& connection : connections) oxfuzz::Check(connection->HeldInput() <= kTunnelFuzzMaxInput);
    for (const auto& session : sessions) {
      auto carrier = std::dynamic_pointer_cast<oxasiolib::HttpCarrier>(session->GetCarrierByRole(1));
      if (carrier) oxfuzz::Check(carrier->GetGETSendBufferBytes() <= oxasiolib::TcpCarrierBase::kQueueLimitBytes + 32768);
    }
  }
};

}  // namespace

}  // namespace oxfuzz::http_tunnel_server_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::http_tunnel_server_fuzz;
  return oxfuzz::RunQuietly(0, [&] {
    TunnelFuzzWorld world;
    oxasiolib::RemoteSessionFactory::SetHook(
        [&world](const std::shared_ptr<oxasiolib::IConnection>& connection, int,
                 const oxasiolib::ConnectCallbacks& callbacks,
                 std::optional<int>) -> std::shared_ptr<oxasiolib::IRemoteSession> {
          std::shared_ptr<oxasiolib::RemoteSession> session;
          oxasiolib::RemoteSession::CreateRemoteSession(
              connection, callbacks, session,
              oxasiolib::RemoteSession::Environment{&world.io, world.clock->Factory()});
          world.sessions.push_back(session);
          return session;
        });
    for (int i = 0; i < 2; ++i) {
      auto connection = std::make_shared<TunnelFuzzConnection>(world.io, oxasiolib::ConnectCallbacks(),
                                                               world.clock->Factory());
      world.connections.push_back(connection);
      boost::asio::post(connection->GetStrand(), [connection] { connection->StartRead(); });
    }
    world.Poll();
    oxfuzz::KindRecords records(data, size);
    for (int n = 0; n < kTunnelFuzzMaxRecords; ++n) {
      const std::optional<oxfuzz::KindRecord> record = records.Next();
      if (!record) break;
      switch (record->kind % 5) {
        case 0:
        case 1: {
          std::string bytes(reinterpret_cast<const char*>(record->bytes), record->length);
          if (auto session = world.connections[0]->GetRemoteSession()) {
            const std::string number = std::to_string(session->GetSessionID().first);
            for (std::size_t at = 0; (at = bytes.find("@S", at)) != std::string::npos; at += number.size()) {
              bytes.replace(at, 2, number);
            }
          }
          world.connections[record->kind % 5]->Deliver(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                       bytes.size());
          break;
        }
        case 2: {
          auto session = world.connections[0]->GetRemoteSession();
          if (!session) break;
          const std::size_t index = world.completions->size();
          world.completions->push_back(0);
          const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(record->length, 32768));
          std::vector<std::uint8_t> body(record->bytes, record->bytes + std::min<std::size_t>(length, record->length));
          body.resize(length);
          session->SendCmd(oxhelper::CCommand(99, body.data(), length),
                           [completions = world.completions, index](const boost::system::error_code&) {
                             ++(*completions)[index];
                           },
                           {}, oxhelper::CarrierType::Router);
          break;
        }
        case 3:
          world.clock->Advance(boost::posix_time::seconds(record->length == 0 ? 1 : record->bytes[0]));
          break;
        default:
          for (auto& connection : world.connections) {
            connection->SetStalling(record->length != 0 && (record->bytes[0] & 1) != 0);
          }
          break;
      }
      world.Poll();
      world.CheckBounds();
    }
    // The end: connections closed, sessions ended, every wait run out.
    for (auto& connection : world.connections) connection->Close(false);
    world.Poll();
    for (auto& session : world.sessions) session->EndLiveCarriers(true);
    for (int i = 0; i < 8; ++i) {
      world.Poll();
      world.clock->Advance(boost::posix_time::seconds(120));
    }
    world.Poll();
    for (const int runs : *world.completions) oxfuzz::Check(runs == 1);
    oxfuzz::Check(oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0);
    oxasiolib::RemoteSessionFactory::SetHook({});
    world.connections.clear();
    world.sessions.clear();
    world.Poll();
  });
}

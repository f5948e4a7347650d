// Feeds command sequences from one client connection into the network-side
// hub of the command channel, before authentication or after a handshake (and
// registration), as the first byte of the input chooses:
//   bit 0: authenticate first;  bit 1: also register as a GUI process.
// The rest is records: a uint16 length (little-endian) and that many bytes,
// parsed as one command wire form and written to the hub straight through the
// client's connector. A record of length 0xFFFF carries one byte instead: a
// connector event (its value modulo 5) delivered to the hub for that
// connection. A record cut short by the end of the input takes what is left.
// Every record is followed by running the hub's handlers.

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/MachineSettings.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/IPCHandler.h"
#include "tests/support/IdleHandlerSession.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxfuzz::hub_command_fuzz {

namespace {

// A session for every network session ID, whose members take everything.
class EverySession : public oxnetwork::IChannelSessionTable {
 public:
  std::optional<oxnetwork::ChannelSession> FindSessionByOXSessionID(std::uint32_t id) override {
    oxnetwork::ChannelSession session;
    session.osSessionId = static_cast<std::int32_t>(id % 3) - 1;
    session.ipcHandler = handler;
    return session;
  }
  std::vector<oxnetwork::ChannelSession> GetSessions(std::int32_t) override { return {}; }
  std::int32_t GetSessionCount() override { return 1; }
  oxtest::IdleHandlerSession session{5, 0};
  // No hub: what the handler would send goes nowhere.
  std::shared_ptr<oxnetwork::IPCHandler> handler = std::make_shared<oxnetwork::IPCHandler>(
      session, []() -> std::shared_ptr<oxnetwork::CInterProcessNetwork> { return nullptr; });
};

constexpr std::size_t kMaxRecords = 512;
constexpr std::uint16_t kEventRecord = 0xFFFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static const auto settings = std::make_shared<oxnetwork::MachineSettings>();
  static const auto sessions = std::make_shared<EverySession>();
  if (size == 0) return 0;

  boost::asio::io_context io;
  auto hub = oxnetwork::CInterProcessNetwork::Create(settings, io);
  oxnetwork::HubCollaborators collaborators;
  collaborators.sessionTable = sessions;
  hub->RegisterCollaborators(collaborators);

  oxtest::ScriptedChannelClient client(io);
  client.Connect(*hub->GetIntraProcessServer());
  const std::uint8_t mode = data[0];
  if (mode & 1) {
    if (mode & 2) {
      client.Handshake();
    } else {
      client.Authenticate();
    }
  }
  const std::shared_ptr<oxhelper::CIntraProcessConnector> serverEnd = client.ServerEnd();

  std::size_t position = 1;
  for (std::size_t records = 0; records < kMaxRecords && position + 2 <= size; ++records) {
    std::size_t length = data[position] | (data[position + 1] << 8);
    position += 2;
    if (length == kEventRecord) {
      if (position >= size) break;
      hub->NewInterProcessDataAvailable(serverEnd,
                                        static_cast<oxhelper::CProcessConnector::EventFuncError>(data[position] % 5));
      ++position;
    } else {
      if (length > size - position) length = size - position;
      oxhelper::BCommand command;
      if (command.TryDeserialize(data + position, length) != 0) client.SendRaw(command);
      position += length;
    }
    client.Pump();
  }
  hub->Stop();
  client.Pump();
  return 0;
}

}  // namespace oxfuzz::hub_command_fuzz

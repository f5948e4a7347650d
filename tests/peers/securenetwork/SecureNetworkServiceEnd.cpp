/*
 * Runs the service end of encrypted exchanges on a manual strand, turning packets into handler
 * calls and handler answers back into packets. OnRouterCommand offers each incoming payload to
 * TakeAcknowledgement first and delivers it to a service device only when no waiting packet claims
 * it. Push goes the other way; with a carrier set, an interceptor parks each packet's
 * acknowledgement in m_waiting until a later OnRouterCommand brings its number. The device map,
 * the waiting queue and the carrier share m_mutex, which is held while the strand runs here, so
 * handlers, carriers and completions called there must not call back into this object's locking
 * methods.
 */
#include "tests/peers/securenetwork/SecureNetworkServiceEnd.h"

#include <algorithm>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/payload/IPayload.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"

namespace oxtest {

namespace {

// The machine key of the service devices' certificates (the device under
// test and the certificate service use others).
constexpr std::size_t kServiceKeyIndex = 2;
// OnRouterCommand returns data only for this result; with another one the answer stays empty.
constexpr std::int32_t kAnswered = 1;
// The acknowledgement's result of a device that could not be reached.
constexpr std::int32_t kNoRoute = 3;

}  // namespace

SecureNetworkServiceEnd::SecureNetworkServiceEnd(std::shared_ptr<InMemoryRouter> router,
                                                 std::function<boost::posix_time::ptime()> clock)
    : m_router(router ? std::move(router) : std::make_shared<InMemoryRouter>(ManualStrand::Create())),
      m_clock(std::move(clock)) {}

// Waiting acknowledgements and receiver connections go before the devices they belong to, while
// the router and the carrier still exist.
SecureNetworkServiceEnd::~SecureNetworkServiceEnd() {
  m_waiting.clear();
  m_receivers.clear();
  m_devices.clear();
}

// Callers hold m_mutex. Indexing the map inserts a null pointer for a new ID, which is filled
// through the reference; later calls find the same device.
SecureNetworkTestDevice& SecureNetworkServiceEnd::DeviceFor(std::uint32_t id) {
  std::unique_ptr<SecureNetworkTestDevice>& device = m_devices[id];
  if (!device) {
    device = std::make_unique<SecureNetworkTestDevice>(m_router, id, kServiceKeyIndex);
    if (m_clock) device->network->SetClock(m_clock);
  }
  return *device;
}

void SecureNetworkServiceEnd::AddService(std::uint32_t id, std::uint8_t commandClass, Handler handler) {
  std::lock_guard lock(m_mutex);
  SecureNetworkTestDevice& device = DeviceFor(id);
  // The scoped connection ends the registration when m_receivers is cleared.
  m_receivers.emplace_back(device.network->RegisterCommandClassReceiver(
      commandClass, [id, handler = std::move(handler)](const oxencrypt::SecureNetworkData& data) {
        const oxhelper::ByteArrayTuple bytes = data.command.Serialize();
        const std::optional<peers::WireBytesT> answer =
            handler(id, data.senderID, peers::WireBytesT(bytes.second.get(), bytes.second.get() + bytes.first));
        // Without an answer the acknowledgement gets no result here, which the sender sees as "not
        // handled".
        if (answer) {
          oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement,
                                                        oxhelper::CByteArrayWrapper(answer->data(), answer->size()));
        }
      }));
}

void SecureNetworkServiceEnd::Push(std::uint32_t service, std::uint32_t target, const peers::WireBytesT& command,
                                   std::function<void(const boost::system::error_code&)> completion) {
  const oxhelper::BCommand pushed = oxhelper::BCommand::FromByteArray(oxhelper::MakeByteArrayTuple(command.data(), command.size()));
  // The completion may be empty; the command that comes with the outcome is dropped and only the
  // error passed on.
  auto done = [completion = std::move(completion)](const boost::system::error_code& error, const oxhelper::BCommand&) {
    if (completion) completion(error);
  };
  std::shared_ptr<TestSecureNetwork> network;
  {
    std::lock_guard lock(m_mutex);
    network = DeviceFor(service).network;
    // The strand runs under the lock because the interceptor reads m_outbound and changes
    // m_waiting without locking. Without a carrier, the send below happens after the lock is
    // released and the strand is left to its owner.
    if (m_outbound) {
      // Over the keep-alive channel nobody else runs the strand.
      RouteOutbound(target);
      network->SendCommand(target, pushed, std::move(done));
      m_router->Strand()->RunAll();
      return;
    }
  }
  network->SendCommand(target, pushed, std::move(done));
}

void SecureNetworkServiceEnd::SetOutbound(Outbound outbound) {
  std::lock_guard lock(m_mutex);
  m_outbound = std::move(outbound);
}

void SecureNetworkServiceEnd::RouteOutbound(std::uint32_t device) {
  // Devices attached here keep getting their packets directly. insert reports false for a known
  // target, so a second push to device 7 installs no second interceptor.
  if (m_devices.count(device) != 0 || !m_outboundDevices.insert(device).second) return;
  m_router->SetInterceptor(
      device, [this](const InMemoryRouter::Packet& packet, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
        // On the strand, which runs under m_mutex.
        const oxhelper::ByteArrayTuple bytes = oxencrypt::PayloadToByteArray(packet.payload);
        const std::string_view view = oxhelper::ByteArrayView(bytes);
        const std::optional<std::uint32_t> number =
            m_outbound(packet.senderID, packet.targetID, peers::WireBytesT(view.begin(), view.end()));
        if (!number) return true;  // the acknowledgement goes unanswered: "not handled"
        // With 256 packets waiting, the next one drops the front entry first, so the queue never
        // grows past the limit.
        if (m_waiting.size() >= kMaxWaitingPackets) m_waiting.pop_front();
        m_waiting.emplace_back(std::make_pair(packet.senderID, *number), acknowledgement);
        return true;
      });
}

// False means the payload is not ours to consume, and OnRouterCommand goes on to deliver it as an
// ordinary packet.
bool SecureNetworkServiceEnd::TakeAcknowledgement(std::uint32_t service, const peers::WireBytesT& payload) {
  if (m_waiting.empty()) return false;
  const std::optional<peers::WireBCommand> answer = peers::WireBCommand::Parse(payload);
  if (!answer || answer->Class() != 11 || (answer->type != 1 && answer->type != 2)) return false;
  const std::optional<std::uint32_t> number = answer->GetUInt(1);
  if (!number) return false;
  // The service is part of the key, so equal numbers of two services do not match each other's
  // packets.
  const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& entry) {
    return entry.first == std::make_pair(service, *number);
  });
  if (found == m_waiting.end()) return false;
  std::shared_ptr<oxhelper::CRCmdAck> acknowledgement = std::move(found->second);
  // Once erased, a repeated acknowledgement with this number finds nothing and is treated as an
  // ordinary packet.
  m_waiting.erase(found);
  oxhelper::CByteArrayWrapper data;
  if (const auto attached = answer->params.find(4); attached != answer->params.end()) {
    data = oxhelper::CByteArrayWrapper(attached->second.data(), attached->second.size());
  }
  // Type 1 with parameter 3 set to 1 gives 1, and 0 when the parameter is missing; type 2 gives 3
  // whatever it carries.
  const std::int32_t result = answer->type == 1 ? static_cast<std::int32_t>(answer->GetUInt(3).value_or(0)) : kNoRoute;
  // The result is set on the strand, where the sending network does its work, and the strand is
  // run before returning so that work that follows from it is done too.
  m_router->Strand()->Post([acknowledgement, data, result]() mutable {
    acknowledgement->SetResult(data, result);
    acknowledgement.reset();
  });
  m_router->Strand()->RunAll();
  return true;
}

std::optional<peers::WireBytesT> SecureNetworkServiceEnd::OnRouterCommand(std::uint32_t service, std::uint32_t sender,
                                                                         const peers::WireBytesT& payload) {
  std::lock_guard lock(m_mutex);
  if (TakeAcknowledgement(service, payload)) return std::nullopt;
  const auto device = m_devices.find(service);
  if (device == m_devices.end()) return std::nullopt;
  // Shared with the callback, so the storage outlives this call if the acknowledgement is kept
  // longer.
  auto answer = std::make_shared<std::optional<peers::WireBytesT>>();
  auto acknowledgement = oxhelper::CRCmdAck::Create([answer](const oxhelper::CRCmdAck::TContent& content) {
    if (content.ackResult != kAnswered) return;
    const std::string_view bytes = oxhelper::ByteArrayView(content.payload);
    *answer = peers::WireBytesT(bytes.begin(), bytes.end());
  });
  const oxencrypt::PayloadPtr packet = oxencrypt::CreatePayloadFromByteArray(
      oxencrypt::PayloadKind::BCommand, oxhelper::CByteArrayWrapper(payload.data(), payload.size()));
  const std::shared_ptr<InMemoryRouter::Endpoint> transport = device->second->routerTransport;
  m_router->Strand()->Post([transport, packet, sender, acknowledgement]() mutable {
    transport->Deliver(packet, sender, acknowledgement);
    acknowledgement.reset();
  });
  // This reference and the posted task's copy are both let go, so that during the run only the
  // receiving side decides how long the acknowledgement lives.
  acknowledgement.reset();
  m_router->Strand()->RunAll();
  return *answer;
}

}  // namespace oxtest

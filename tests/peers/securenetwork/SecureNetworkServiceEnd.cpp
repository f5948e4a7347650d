#include "tests/peers/securenetwork/SecureNetworkServiceEnd.h"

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
constexpr std::int32_t kAnswered = 1;

}  // namespace

SecureNetworkServiceEnd::SecureNetworkServiceEnd(std::shared_ptr<InMemoryRouter> router,
                                                 std::function<boost::posix_time::ptime()> clock)
    : m_router(router ? std::move(router) : std::make_shared<InMemoryRouter>(ManualStrand::Create())),
      m_clock(std::move(clock)) {}

SecureNetworkServiceEnd::~SecureNetworkServiceEnd() {
  m_receivers.clear();
  m_devices.clear();
}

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
  m_receivers.emplace_back(device.network->RegisterCommandClassReceiver(
      commandClass, [id, handler = std::move(handler)](const oxencrypt::SecureNetworkData& data) {
        const oxhelper::ByteArrayTuple bytes = data.command.Serialize();
        const std::optional<peers::WireBytesT> answer =
            handler(id, data.senderID, peers::WireBytesT(bytes.second.get(), bytes.second.get() + bytes.first));
        if (answer) {
          oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement,
                                                        oxhelper::CByteArrayWrapper(answer->data(), answer->size()));
        }
      }));
}

void SecureNetworkServiceEnd::Push(std::uint32_t service, std::uint32_t target, const peers::WireBytesT& command,
                                   std::function<void(const boost::system::error_code&)> completion) {
  std::shared_ptr<TestSecureNetwork> network;
  {
    std::lock_guard lock(m_mutex);
    network = DeviceFor(service).network;
  }
  const oxhelper::BCommand pushed = oxhelper::BCommand::FromByteArray(oxhelper::MakeByteArrayTuple(command.data(), command.size()));
  network->SendCommand(target, pushed,
                       [completion = std::move(completion)](const boost::system::error_code& error,
                                                            const oxhelper::BCommand&) {
                         if (completion) completion(error);
                       });
}

std::optional<peers::WireBytesT> SecureNetworkServiceEnd::OnRouterCommand(std::uint32_t service, std::uint32_t sender,
                                                                         const peers::WireBytesT& payload) {
  std::lock_guard lock(m_mutex);
  const auto device = m_devices.find(service);
  if (device == m_devices.end()) return std::nullopt;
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
  acknowledgement.reset();
  m_router->Strand()->RunAll();
  return *answer;
}

}  // namespace oxtest

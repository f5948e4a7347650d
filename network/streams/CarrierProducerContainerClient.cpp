/*
 * Turns UDP requests that reach a remote session into UdpCarrierProducerClient objects. A command
 * enters at ProcessCommand, which checks its client setting and hands it to
 * PassCmdToCarrierProducer; that stops when a carrier of the type is already live and otherwise
 * asks the base for a producer. CreateCarrierProducer makes new producers and refuses by returning
 * null, and a command left without a producer ends in a log line.
 */
#include "network/streams/CarrierProducerContainerClient.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "network/streams/UdpCarrierProducerClient.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

namespace oxnetwork {
namespace {

void ProducerClientLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// False also when there is no settings instance, so a missing configuration turns off the UDP
// paths that ask here.
bool ProducerClientSetting(const wchar_t* key) {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  return settings && settings->GetBool(key);
}

}  // namespace

std::unique_ptr<oxasiolib::CarrierProducerContainer> CarrierProducerContainerClient::Create(
    oxasiolib::IRemoteSession& session) {
  return std::make_unique<CarrierProducerContainerClient>(session);
}

void CarrierProducerContainerClient::Install() { SetFactory(&CarrierProducerContainerClient::Create); }

std::shared_ptr<oxasiolib::CarrierProducer> CarrierProducerContainerClient::CreateCarrierProducer(
    oxhelper::CarrierType role, bool flag) {
  oxasiolib::IRemoteSession& remote = GetSession();
  // Tested first because shared_from_this below throws std::bad_weak_ptr once no shared owner is
  // left. A partner request with useUDP off therefore also ends here when the session is gone, not
  // at the refusal further down.
  if ((role == oxhelper::CarrierType::UdpToPartner || role == oxhelper::CarrierType::UdpToRouter) &&
      remote.weak_from_this().expired()) {
    ProducerClientLog(
        boost::wformat(L"CarrierProducerContainerClient[%1%]::CreateCarrierProducer: remote session gone") %
            remote.GetID(),
        200);
    return nullptr;
  }
  // The setting is read only for the partner role. A router request gets its producer whatever
  // UDPToRouter says, as that setting is checked in ProcessCommand, not here.
  const bool partnerUdp =
      role == oxhelper::CarrierType::UdpToPartner && ProducerClientSetting(oxclientbase::ClientSettingsKeys::useUDP);
  if (role == oxhelper::CarrierType::UdpToRouter || partnerUdp) {
    // The handlers reach the container only while its session (which owns it) lives.
    std::weak_ptr<oxasiolib::IRemoteSession> owner = remote.weak_from_this();
    return UdpCarrierProducerClient::Create(
        remote.shared_from_this(), role, flag,
        [this, owner](oxasiolib::CarrierProducer::ProductionResult result) {
          if (owner.lock()) OnProductionResult(std::move(result));
        },
        [this, owner](oxhelper::CarrierType finished) {
          if (owner.lock()) OnProducerFinished(finished);
        });
  }
  ProducerClientLog(boost::wformat(L"CarrierProducerContainerClient[%1%]::CreateCarrierProducer: carrier %2% cannot "
                                   L"be requested") %
                        remote.GetID() % static_cast<std::int32_t>(role),
                    200);
  return nullptr;
}

void CarrierProducerContainerClient::ProcessCommand(const oxhelper::CCommand& command,
                                                    const std::shared_ptr<oxasiolib::IRemoteSession>& session) {
  namespace ck = oxclientbase::ClientSettingsKeys;
  // A command whose setting is off is dropped without a log line: 72 with UDPToRouter false
  // returns at once and asks for no producer.
  switch (command.GetCommandType()) {
    case kCmdDisconnectSwitchedToUdp:
      if (ProducerClientSetting(ck::useUDP)) {
        PassCmdToCarrierProducer(command, oxhelper::CarrierType::UdpToPartner, session);
      }
      return;
    case kCmdRequestUdpToRouter:
      if (ProducerClientSetting(ck::UDPToRouter)) {
        PassCmdToCarrierProducer(command, oxhelper::CarrierType::UdpToRouter, session);
      }
      return;
    case kCmdUdpFlowControl: {
      // Beside an active Router carrier too: the flows come over it. Only a
      // session pinned to another carrier drops them.
      if (ProducerClientSetting(ck::useUDP) && session->IsCarrierTypeAllowed(oxhelper::CarrierType::UdpToPartner)) {
        PassCmdToCarrierProducer(command, oxhelper::CarrierType::UdpToPartner, session);
      }
      return;
    }
    default: return;
  }
}

void CarrierProducerContainerClient::PassCmdToCarrierProducer(
    const oxhelper::CCommand& command, oxhelper::CarrierType type,
    const std::shared_ptr<oxasiolib::IRemoteSession>& session) {
  const auto live = std::dynamic_pointer_cast<oxasiolib::Carrier>(session->GetCarrierByRole(static_cast<int>(type)));
  // The cast also yields null for an object in that role that is not a Carrier, so such an object
  // and an ending carrier both count as none and the command goes on to a producer.
  if (live && !live->IsEnding()) return;
  // The command is passed on within this call or dropped; it is not kept here for a producer that
  // appears later.
  if (const std::shared_ptr<oxasiolib::CarrierProducer> producer = GetOrRequestProducer(type).producer) {
    producer->ProcessCommand(command);
    return;
  }
  ProducerClientLog(boost::wformat(L"CarrierProducerContainerClient[%1%]::PassCmdToCarrierProducer: ignoring command "
                                   L"%2% for carrier %3% because of missing carrier producer") %
                        session->GetID() % command.GetCommandType() % static_cast<std::int32_t>(type),
                    200);
}

}  // namespace oxnetwork

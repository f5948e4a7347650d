/*
 * Works out the largest packet a session may send by trying sources in a fixed order and returning
 * at the first that answers: the live remote session, the primary carrier's limit, then the
 * machine settings. Those settings are read on each call that gets that far, so a changed value
 * takes effect with the next packet size asked for.
 */
#include "network/streams/DataCmdSender.h"

#include "core/settings/MachineSettings.h"
#include "network/session/OXSessionInformation.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

namespace oxnetwork {
namespace {

std::uint32_t PrioritisedPacketSize(const wchar_t* key, std::int32_t fallback) {
  const std::shared_ptr<MachineSettings> settings = GetGlobalMachineSettings();
  const std::int32_t value = settings ? settings->GetInt(key) : fallback;
  // A size that is not positive is no size: the default stands.
  return static_cast<std::uint32_t>(value > 0 ? value : fallback);
}

}  // namespace

std::uint32_t DataCmdSender::GetMaxPacketSize() const {
  const OXSessionInformation& session = GetSession();
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = session.LockRemoteSessionObject();
  // A caller that hands this 0 on to DataStreamOut::QueueCommand gets its command dropped there,
  // since 0 is not above the header size.
  if (!remote) return 0;
  const auto primary =
      std::dynamic_pointer_cast<oxasiolib::Carrier>(remote->GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier));
  // A missing primary carrier, or one that is not a Carrier, leaves the pointer null and falls
  // through like a limit of 0.
  if (primary && primary->GetMaxPayloadSize() > 0) return static_cast<std::uint32_t>(primary->GetMaxPayloadSize());
  if (!session.prioritisedSending.load()) return kDefaultMaxPacketSize;
  const std::shared_ptr<oxasiolib::ICarrier> router =
      remote->GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router));
  if (router && router->GetType() == kHttpCarrierType) {
    return PrioritisedPacketSize(MachineSettingsKeys::MaxHttpPacketSizeWithPriorization,
                                 kDefaultPrioritisedHttpPacketSize);
  }
  return PrioritisedPacketSize(MachineSettingsKeys::MaxPacketSizeWithPriorization, kDefaultPrioritisedPacketSize);
}

}  // namespace oxnetwork

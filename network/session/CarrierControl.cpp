/*
 * Gives the session's other parts access to the carriers of its remote session and runs the
 * one-shot switch hook. Each carrier query or request locks the weak remote-session reference anew
 * and holds the result only for that call, so two calls may see different states. The hook is
 * signalled from two sides, by observed OX commands and by RequestCarrier, and both go through
 * SignalCarrierSwitch. m_mutex guards m_pending and m_signalled, which are never both set.
 */
#include "network/session/CarrierControl.h"

#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSession.h"

#include <utility>

namespace oxnetwork {
namespace {

using oxhelper::CarrierType;

std::wstring CarrierControlTransportName(const oxasiolib::Carrier& carrier) {
  return oxhelper::CarrierTransportToString(static_cast<oxhelper::CarrierTransport>(carrier.GetTransportKind()));
}

// The carrier's transport name, with "+UDP" when a UDP carrier to the router
// accompanies it.
std::wstring CarrierControlPart(const oxasiolib::Carrier& carrier, bool udpToRouter) {
  std::wstring text = CarrierControlTransportName(carrier);
  // Both conditions count: the flag belongs to the single carrier, so the primary part can get the
  // suffix while the passive part does not.
  if (udpToRouter && carrier.GetUdpCompanionFlag() == 1) text += L"+UDP";
  return text;
}

}  // namespace

CarrierControl::CarrierControl(OXSessionInformation& session) : OXSessionInformationMember(session) {}

void CarrierControl::Initialize() {
  OXSessionInformation& session = GetSession();
  const std::weak_ptr<OXSessionInformation> self = session.GetWeakSelf();
  // Checked before the first ConnectObserver, so a throw leaves neither handler observed.
  if (self.expired()) throw std::bad_weak_ptr();
  for (BCommandClassHandler* handler : {session.oxCommandReceiver.get(), session.oxCommandSender.get()}) {
    if (!handler) continue;
    handler->ConnectObserver(
        0, [this](oxhelper::BCommand& command) { OnOXCommand(command); }, self);
  }
}

void CarrierControl::OnOXCommand(const oxhelper::BCommand& command) {
  if (command.GetCommandType() != kSwitchSignalType) return;
  const auto [size, value] = command.GetParamInt(kSwitchSignalParam);
  // A parameter of another size is ignored like a zero one: size 4 with value 1 signals, size 4
  // with value 0 does not.
  if (size == 4 && value != 0) SignalCarrierSwitch();
}

CarrierType CarrierControl::GetCarrierType() const {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  return remote ? remote->GetCurrentCarrierType() : CarrierType::None;
}

std::shared_ptr<oxasiolib::Carrier> CarrierControl::GetCarrier(CarrierType type) const {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  if (!remote) return nullptr;
  // The cast also yields null for a carrier object that is not an oxasiolib::Carrier.
  return std::dynamic_pointer_cast<oxasiolib::Carrier>(remote->GetCarrierNoThrow(type));
}

std::wstring CarrierControl::GetCarrierDescription() const {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  if (!remote) return std::wstring();
  const auto carrierOf = [&remote](CarrierType type) {
    return std::dynamic_pointer_cast<oxasiolib::Carrier>(remote->GetCarrierNoThrow(type));
  };
  const bool udpToRouter = remote->GetCarrierNoThrow(CarrierType::UdpToRouter) != nullptr;
  std::wstring text;
  if (const auto primary = carrierOf(CarrierType::PrimaryCarrier)) text = CarrierControlPart(*primary, udpToRouter);
  if (const auto passive = carrierOf(CarrierType::PassiveCarrier)) {
    text += L" (" + CarrierControlPart(*passive, udpToRouter) + L")";
  }
  return text;
}

void CarrierControl::RequestCarrier(CarrierType type, std::int32_t producerArgument) {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  if (!remote) return;
  // Comes after the lock check, so a vanished remote session leaves the hook untouched; a waiting
  // handler finishes on this thread before the request goes out.
  SignalCarrierSwitch();
  remote->RequestCarrier(type, producerArgument, {});
}

void CarrierControl::RequestCarrierSwitch(CarrierType role) {
  const auto remote = std::dynamic_pointer_cast<oxasiolib::RemoteSession>(GetSession().LockRemoteSessionObject());
  if (!remote) return;
  remote->GetCarrierContainer().RequestCarrierSwitch(role, {});
}

void CarrierControl::SetCarrierSwitchHandler(SwitchHandler handler) {
  SwitchHandler run;
  SwitchHandler replaced;
  {
    std::lock_guard lock(m_mutex);
    // Uses up the remembered signal: after two signals in a row, a first handler runs at once and
    // a second one waits.
    if (m_signalled) {
      m_signalled = false;
      run = std::move(handler);
    } else {
      replaced = std::exchange(m_pending, std::move(handler));
    }
  }
  if (run) run();
  // A replaced handler (and what it holds) goes here, outside the mutex.
}

void CarrierControl::SignalCarrierSwitch() {
  SwitchHandler run;
  {
    std::lock_guard lock(m_mutex);
    if (!m_pending) {
      m_signalled = true;
      return;
    }
    // Emptied under the mutex before the call, so of two concurrent signals one runs the handler
    // and the other is remembered.
    run = std::exchange(m_pending, nullptr);
  }
  run();
}

}  // namespace oxnetwork

#pragma once
// A session's window onto the carriers of its remote session: which carrier
// type carries the session now, the carrier of a type, the short text that
// names the carriers ("Tcp+UDP (UDP)"), the request of a further carrier, and
// a one-shot hook through which UDP connectivity waits until an OX command of
// type 5 with a non-zero parameter 2 has passed in either direction, or until
// a further carrier is requested.
//
// The hook has two states: signalled (no handler waiting) and waiting (a
// handler registered). A signal with no handler waiting is remembered once,
// not counted; a handler runs at most once. Handlers run, and a replaced
// handler is destroyed, after the hook's mutex is released, so a handler may
// register the next one or request a carrier.
//
// The remote session is reached through the record's weak reference, locked
// for each use; once it has gone the carrier type is 0, the description empty
// and a request does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxasiolib {
class Carrier;
}

namespace oxnetwork {

class CarrierControl : public OXSessionInformationMember {
 public:
  using SwitchHandler = std::function<void()>;

  // The OX command that signals the hook: type 5 with a non-zero int32 parameter 2.
  static constexpr std::uint8_t kSwitchSignalType = 5;
  static constexpr std::uint8_t kSwitchSignalParam = 2;

  explicit CarrierControl(OXSessionInformation& session);

  // Observes the OX command receiver and sender (whichever the record has);
  // throws std::bad_weak_ptr when the record is not under a shared pointer.
  void Initialize() override;

  // The remote session's current carrier type; None when it has gone.
  oxhelper::CarrierType GetCarrierType() const;
  // The carrier of a type or selection; empty when the remote session has
  // gone, when there is none, or while the carriers switch.
  std::shared_ptr<oxasiolib::Carrier> GetCarrier(oxhelper::CarrierType type) const;
  // The primary carrier's transport name, "+UDP" when a UdpToRouter carrier
  // accompanies it, then the passive carrier's likewise in " (...)".
  std::wstring GetCarrierDescription() const;
  // Signals the hook, then asks the remote session for a further carrier of
  // the type with the producer argument; nothing when it has gone.
  void RequestCarrier(oxhelper::CarrierType type, std::int32_t producerArgument);
  // Asks the remote session's carriers to switch to the role (the partner
  // is asked to switch along); nothing when the remote session has gone.
  void RequestCarrierSwitch(oxhelper::CarrierType role);

  // Registers the one-shot handler; it runs at once when a signal is remembered.
  void SetCarrierSwitchHandler(SwitchHandler handler);
  // Runs the waiting handler once, or remembers the signal.
  void SignalCarrierSwitch();

 private:
  void OnOXCommand(const oxhelper::BCommand& command);

  std::mutex m_mutex;
  SwitchHandler m_pending;
  bool m_signalled = false;
};

}  // namespace oxnetwork

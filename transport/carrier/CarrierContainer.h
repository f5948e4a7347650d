#pragma once
// The carriers of one remote session, one per role (0 None, 1 Router,
// 2 UdpToPartner, 3 UdpToRouter), and which role is active. The session
// embeds one container and reaches it through its own operations.
//
// Per role the container also keeps the deactivation state of the carrier
// that last left the role, the active seconds of the carriers removed from
// it, and a re-establish timer that asks the session for a new carrier after
// a UDP carrier lost its heartbeat (when "ReestablishCarrier" is set): after
// 30, 150, 270 and 390 s while the role stays empty, and for at most four
// losses of a role.
//
// The slots are guarded by one mutex; the only carrier operations called
// under it are IsEnding and IsOperational. The active role is atomic and
// read anywhere; while a switch runs it is 1002 (Transitioning) and every
// lookup by selection (1000 and above) throws CarrierTransistioningException,
// lookups by role never do. Roles outside 0..3, negative ones too, are
// always empty.
//
// The carrier switch moves the session from one carrier to the other with
// CMD_CARRIER_SWITCH (58) and the 12-byte body [size 12][role][state], all
// little-endian int32; states 1 request, 2 finished, 3 refused. The asking
// end sends state 1 over the Router carrier and waits 10 s: on state 2 it
// switches too, on state 3 it stays, without an answer it switches alone and
// tells the peer with state 2. The old active carrier stops its active time
// and produces its deactivation state, which is disclosed to the new one. A
// switch also starts locally without asking when the active carrier is lost
// (RemoveCarrier) or the session forces its default carrier
// (SwitchToCarrier); such a switch ends a requested switch in progress, whose
// handler then gets false. Everything of the switch runs on the session's
// strand; entry points post onto it. Every switch that sets a target ends:
// its target is cleared and its handler runs at most once.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/PlatformDescriptors.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class Carrier;
class CarrierDeactivationState;
class IRemoteSession;

class CarrierContainer {
 public:
  using CarrierPtr = std::shared_ptr<Carrier>;
  using StatePtr = std::shared_ptr<CarrierDeactivationState>;
  // Receives the carrier that left its role (or the ended carrier when it held none).
  using RemovedHandler = std::function<void(const CarrierPtr&)>;
  // Completion of a switch: true when it reached its role.
  using SwitchHandler = std::function<void(bool)>;

  static constexpr int kRoleCount = 4;
  static constexpr std::uint16_t kCmdCarrierSwitch = 58;
  // Size of the switch body.
  static constexpr std::size_t kCarrierSwitchSize = 12;
  // States of the switch body.
  static constexpr std::int32_t kSwitchRequest = 1;
  static constexpr std::int32_t kSwitchFinished = 2;
  static constexpr std::int32_t kSwitchRefused = 3;
  // Seconds the asking end waits for an answer.
  static constexpr int kSwitchTimeoutSeconds = 10;
  // Losses of a role after which no re-establish timer is made any more.
  static constexpr int kMaxReestablishTimers = 4;

  // The session embeds the container and outlives it; timers come from the
  // factory (the default one when empty), on the session's I/O service.
  explicit CarrierContainer(IRemoteSession& session, oxhelper::DeadlineTimerFactory timers = {});
  CarrierContainer(const CarrierContainer&) = delete;
  CarrierContainer& operator=(const CarrierContainer&) = delete;
  ~CarrierContainer();

  // ---- slots ----
  // Stores the carrier in the empty slot of its role (clearing the role's
  // state and its re-establish timer); an occupied slot keeps its carrier.
  void AddCarrier(const CarrierPtr& carrier);
  // A carrier of the session has ended (on the strand). Only the ended
  // carrier leaves its slot; when it is the active one and the other of
  // Router and UdpToPartner has a carrier, the session switches to that one
  // first. The handler runs in every case, with the carrier removed, or with
  // the ended carrier when the slot did not hold it.
  void RemoveCarrier(oxhelper::CarrierType role, const CarrierPtr& ended, const StatePtr& state,
                     RemovedHandler handler);
  // Takes the ended carrier out of its slot and keeps its state as the role's.
  void DeactivateCarrier(oxhelper::CarrierType role, const CarrierPtr& ended, const StatePtr& state,
                         RemovedHandler handler);
  // Cancels the switch timer and the re-establish timers and discards the
  // kept states; the carriers stay.
  void Clear();

  // ---- lookups ----
  // The carrier of a role 0..3; none for any other value.
  CarrierPtr GetCarrierByRole(oxhelper::CarrierType role) const;
  // By role or selection: 1000/1003 the active carrier, 1001 the passive
  // one of Router and UdpToPartner, 1004 the UdpToRouter carrier while the
  // Router carrier is active (else the active one). Throws
  // CarrierTransistioningException for a selection while a switch runs.
  CarrierPtr GetCarrier(oxhelper::CarrierType value);
  // 1003 becomes 1004 with prefer lossy, else 1000; other values stay.
  static oxhelper::CarrierType ResolveBestCarrier(oxhelper::CarrierType selection, bool preferLossy);
  oxhelper::CarrierType GetActiveCarrierType() const;
  // 2 when the active role is 1, else 1.
  oxhelper::CarrierType GetPassiveCarrierType() const;
  bool IsCarrierAlive(oxhelper::CarrierType role) const;
  int CountOperationalCarriers() const;
  StatePtr GetCarrierInfo(oxhelper::CarrierType role) const;
  std::vector<StatePtr> GetCarrierInfos() const;
  std::vector<CarrierPtr> GetAllCarriers() const;
  std::vector<CarrierPtr> GetLiveCarriers() const;
  // The present carrier's active seconds, else those of the carriers removed from the role.
  std::uint32_t GetActiveSeconds(oxhelper::CarrierType role) const;
  // 1000: the transport kind of the role (Router or UdpToPartner) that has
  // carried the session longer, any other selection the other one's; from the
  // role's kept state when it has no carrier.
  std::optional<std::int32_t> GetTransportKind(oxhelper::CarrierType selection) const;
  // What the carriers removed from their roles received and sent, in bytes.
  struct RemovedBytes {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
  };
  RemovedBytes GetRemovedBytes() const;
  // Re-establish timers made for UdpToPartner.
  int GetReestablishCount() const;
  // 2 with a UdpToRouter carrier; from its kept state 1 (heartbeat lost) or 2; else 0.
  int GetUdpToRouterState() const;
  // Once per container: asks the session for a UdpToRouter carrier.
  void TriggerUdpToRouter();

  // ---- switch ----
  // Asks the peer to switch to the role; nothing (and no handler call) while
  // a switch target is set or another role is pinned.
  void RequestCarrierSwitch(oxhelper::CarrierType role, SwitchHandler handler);
  // The same, but a switch refused without being tried (the role not allowed,
  // a switch under way) calls the handler with false on the strand.
  void RequestCarrierSwitchOrRefuse(oxhelper::CarrierType role, SwitchHandler handler);
  // Switches to the role at once, without asking, handing over the state.
  void SwitchToCarrier(oxhelper::CarrierType role, SwitchHandler handler, const StatePtr& state);
  // A received switch body; shorter than 12 bytes it is logged and ignored.
  void ProcessCarrierSwitch(const std::uint8_t* data, std::size_t length);
  void SendCarrierSwitch(oxhelper::CarrierType role, std::int32_t state);
  void SetPinnedCarrierType(oxhelper::CarrierType role);
  bool IsSwitchAllowed(oxhelper::CarrierType role) const;
  // A carrier activator's switch to the UdpToPartner carrier: the Router
  // carrier stops after a successful switch and ends after a failed one.
  void ProcessDisconnectSwitchToUDP(bool flag);
  // The peer's report about its side of a deactivated carrier of the role.
  void ProcessRemoteDeactivationState(const oxhelper::CCommand& command, oxhelper::CarrierType role);

  // ---- on the strand, for diagnostics ----
  oxhelper::CarrierType GetSwitchTarget() const { return m_switchTarget; }
  bool IsSwitchTimerPending() const { return m_switchTimerPending; }

  // The 12-byte switch body.
  static std::array<std::uint8_t, kCarrierSwitchSize> MakeCarrierSwitchBody(oxhelper::CarrierType role,
                                                                             std::int32_t state);

 private:
  class ReestablishTimer;

  // Index of a role in the slots; none outside 0..3.
  static std::optional<std::size_t> RoleIndex(oxhelper::CarrierType role);
  std::shared_ptr<IRemoteSession> SharedSession() const;
  template <class Operation>
  void PostOnStrand(Operation operation);

  void StartCarrierSwitch(oxhelper::CarrierType role, SwitchHandler handler);
  void ProcessCarrierSwitchOnStrand(oxhelper::CarrierType role, std::int32_t state);
  void ProcessCarrierSwitchRequest(oxhelper::CarrierType role);
  void ProcessCarrierSwitchFinished(oxhelper::CarrierType role);
  void ProcessCarrierSwitchRefused();
  void CarrierSwitchTimeout(std::uint64_t generation);
  void OnSwitchFinished(std::uint64_t switchId, bool ok);
  void ResetSwitch();
  // Ends a requested switch in progress: its timer is cancelled and its handler gets false.
  void EndRequestedSwitch();
  void ArmSwitchTimer();
  void CancelSwitchTimer();
  void PerformSwitch(oxhelper::CarrierType role, SwitchHandler handler);
  void FinishPerformSwitch(oxhelper::CarrierType role, const CarrierPtr& target, oxhelper::CarrierType previousRole,
                           const SwitchHandler& handler, const StatePtr& state);
  void SwitchToTarget(SwitchHandler handler, const StatePtr& state);
  void FinishSwitchToTarget(oxhelper::CarrierType targetRole, const CarrierPtr& target, const SwitchHandler& handler,
                            const StatePtr& state);
  // The completion of the current switch: runs the switch's handler and ends
  // the switch, unless a later switch has replaced it meanwhile.
  SwitchHandler SwitchCompletion(SwitchHandler handler);

  IRemoteSession& m_session;
  const oxhelper::DeadlineTimerFactory m_timers;

  mutable std::mutex m_mutex;
  std::array<CarrierPtr, kRoleCount> m_carriers;
  std::array<StatePtr, kRoleCount> m_states;
  std::array<std::shared_ptr<ReestablishTimer>, kRoleCount> m_reestablishTimers;
  std::array<std::int32_t, kRoleCount> m_reestablishCounts{};
  std::array<std::uint32_t, kRoleCount> m_removedActiveSeconds{};
  RemovedBytes m_removedBytes;

  std::atomic<std::int32_t> m_activeRole{static_cast<std::int32_t>(oxhelper::CarrierType::Router)};
  std::atomic<bool> m_udpToRouterTriggered{false};

  // ---- on the strand ----
  oxhelper::CarrierType m_pinnedRole = oxhelper::CarrierType::None;
  oxhelper::CarrierType m_switchTarget = oxhelper::CarrierType::None;
  SwitchHandler m_switchHandler;
  // Tells the switches apart: a completion ends only its own switch.
  std::uint64_t m_switchId = 0;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_switchTimer;
  // A time-out that arrives with another generation was cancelled.
  std::uint64_t m_switchTimerGeneration = 0;
  bool m_switchTimerPending = false;
  // Expires with the container: what was posted for it finds it gone.
  const std::shared_ptr<char> m_lifetime = std::make_shared<char>();
};

}  // namespace oxasiolib

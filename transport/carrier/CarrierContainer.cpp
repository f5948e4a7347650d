/*
 * Keeps a session's carriers in one slot per role, together with the state each ended carrier
 * leaves behind, and moves the session from one active carrier to another in step with the peer. A
 * carrier enters through AddCarrier and leaves through RemoveCarrier, which first switches to the
 * other main carrier if the active one ended, and then through DeactivateCarrier, which may start
 * timed attempts to get it back. The mutex guards slots, states, timers and totals, while the
 * active role is atomic and reads Transitioning during a switch. Switch requests, peer answers and
 * timeouts run on the session's strand, which orders the switch target, handler and id.
 */
#include "transport/carrier/CarrierContainer.h"

#include "core/commands/CCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "platform/LittleEndian.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/carrier/TcpCarrierDeactivationState.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

namespace oxasiolib {

using oxhelper::CarrierType;

namespace {

std::int32_t CarrierContainerRoleValue(CarrierType role) { return static_cast<std::int32_t>(role); }

// Does no range check, so a number taken from a peer's message can become a role without a slot.
// RoleIndex has to sort those out before a slot is touched.
CarrierType CarrierContainerRoleOf(std::int32_t value) { return static_cast<CarrierType>(value); }

// The present entries of the per-role slots, roles 0..3 in order, that pass the test.
template <class Entry, class Test>
std::vector<Entry> CarrierContainerPresent(const std::array<Entry, CarrierContainer::kRoleCount>& slots, Test test) {
  std::vector<Entry> present;
  for (const Entry& entry : slots) {
    // The null check comes first, so a test may dereference its entry without checking it again.
    if (entry && test(entry)) present.push_back(entry);
  }
  return present;
}

// Read afresh at each loss that gets this far. Without global settings the answer is no, and a
// lost carrier is then not asked for again.
bool CarrierContainerReestablishEnabled() {
  std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  return settings && settings->GetBool(AsioSettingsKeys::ReestablishCarrier);
}

}  // namespace

// Asks the session for a new carrier of the role after a loss: armed once
// when made, and again after every expiry while the attempt number allows.
// It refers to the session only weakly and never to the container, so that
// an expiry that is already on its way finds nothing gone.
class CarrierContainer::ReestablishTimer : public std::enable_shared_from_this<ReestablishTimer> {
 public:
  ReestablishTimer(std::unique_ptr<oxhelper::IDeadlineTimer> timer, std::int32_t attempt, CarrierType role,
                   const std::shared_ptr<IRemoteSession>& session)
      : m_timer(std::move(timer)), m_attempt(attempt), m_role(role), m_session(session) {}

  // The wait grows with the attempt number: attempt 0 waits 30 seconds, 1 waits 150, 2 waits 270
  // and 3 waits 390. After that, m_attempt is 4 and the series ends. A timer made with a starting
  // attempt of 2 therefore begins at 270 seconds and has two waits left.
  void Arm() {
    if (m_attempt > 3) return;
    std::shared_ptr<IRemoteSession> session = m_session.lock();
    if (!session) return;
    const long seconds = static_cast<long>(m_attempt) * 120 + 30;
    ++m_attempt;
    // The wait handler holds this object weakly. A strong reference would let the pending wait
    // keep its own timer alive after the container had dropped it.
    std::weak_ptr<ReestablishTimer> weak = weak_from_this();
    oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(seconds), session->GetStrand(),
                          [weak](const boost::system::error_code& error) {
                            // A cancelled wait arrives here with an error and must not count as an
                            // expiry.
                            if (error) return;
                            if (std::shared_ptr<ReestablishTimer> self = weak.lock()) self->Expired();
                          });
  }

  void Cancel() { m_timer->Cancel(); }

 private:
  // Runs on the session's strand. The series ends without a further wait once the session is gone
  // or stopping, or once the role has a carrier again.
  void Expired() {
    std::shared_ptr<IRemoteSession> session = m_session.lock();
    if (!session || session->IsStopping() || session->GetCarrierByRole(CarrierContainerRoleValue(m_role))) return;
    boost::asio::post(session->GetStrand(), [session, role = m_role]() { session->RequestNewCarrier(role, true); });
    // The next wait starts before the request has run. If the request brings a carrier, AddCarrier
    // takes this timer out of its slot and cancels it; otherwise the next expiry asks again.
    Arm();
  }

  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  // The number of the next wait, raised by Arm each time it starts one.
  std::int32_t m_attempt;
  const CarrierType m_role;
  const std::weak_ptr<IRemoteSession> m_session;
};

// The switch timer is built from m_timers, the moved-in factory, so m_timers has to be declared
// before m_switchTimer: members are initialised in the order of their declaration. The strand's
// inner executor supplies the context the timer runs on.
CarrierContainer::CarrierContainer(IRemoteSession& session, oxhelper::DeadlineTimerFactory timers)
    : m_session(session),
      m_timers(std::move(timers)),
      m_switchTimer(oxhelper::MakeDeadlineTimer(session.GetStrand().get_inner_executor().context(), m_timers)) {}

// Raising the generation makes an expiry that is already queued count as outdated, since
// cancelling can't call that one back.
CarrierContainer::~CarrierContainer() {
  ++m_switchTimerGeneration;
  m_switchTimer->Cancel();
  for (std::shared_ptr<ReestablishTimer>& timer : m_reestablishTimers) {
    if (timer) timer->Cancel();
  }
}

// The one gate between a role and an array index. Selectors such as PrimaryCarrier and numbers
// outside the slots give nullopt, and callers that dereference the result unchecked do so with
// fixed slot roles.
std::optional<std::size_t> CarrierContainer::RoleIndex(CarrierType role) {
  const std::int32_t value = CarrierContainerRoleValue(role);
  if (value < 0 || value >= kRoleCount) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// Needs a session that is already owned by a shared_ptr. Called from the session's constructor or
// destructor, shared_from_this would throw.
std::shared_ptr<IRemoteSession> CarrierContainer::SharedSession() const { return m_session.shared_from_this(); }

// The operation never runs inside this call, even when the caller is already on the strand.
// Whatever it checks must therefore be checked when it runs, not when it is posted.
template <class Operation>
void CarrierContainer::PostOnStrand(Operation operation) {
  // The posted call holds the session, and with it the container it embeds.
  // In tests, where the container may go first, the lifetime token tells.
  boost::asio::post(m_session.GetStrand(), [this, session = SharedSession(), alive = std::weak_ptr<char>(m_lifetime),
                                            operation = std::move(operation)]() mutable {
    if (!alive.expired()) operation(*this);
  });
}

// ---- slots ----

void CarrierContainer::AddCarrier(const CarrierPtr& carrier) {
  if (!carrier) return;
  const std::optional<std::size_t> index = RoleIndex(carrier->GetCarrierType());
  if (!index) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierContainer[%1%]::AddCarrier: no slot for carrier %2%") %
                               m_session.GetID() % CarrierContainerRoleValue(carrier->GetCarrierType()),
                           300);
    return;
  }
  // Taken out under the lock but cancelled and released after it, so that the timer is not worked
  // on while the mutex is held.
  std::shared_ptr<ReestablishTimer> taken;
  {
    std::lock_guard lock(m_mutex);
    // The first carrier in a slot keeps it. A second one for the same role is not stored, and
    // neither the stored state nor the timer changes.
    if (m_carriers[*index]) return;
    m_carriers[*index] = carrier;
    // The state belongs to the carrier that held the slot before. With a new carrier in place,
    // lookups should no longer find it.
    m_states[*index].reset();
    taken = std::move(m_reestablishTimers[*index]);
  }
  if (taken) taken->Cancel();
  m_session.OnCarriersChanged();
}

// The caller names both the role and the carrier that ended, and only a match with the slot
// removes anything. A late report about an earlier carrier thus can't throw out its successor. The
// handler gets the ended carrier in either case, at once or after the switch.
void CarrierContainer::RemoveCarrier(CarrierType role, const CarrierPtr& ended, const StatePtr& state,
                                     RemovedHandler handler) {
  const std::optional<std::size_t> index = RoleIndex(role);
  CarrierPtr carrier;
  if (index) {
    std::lock_guard lock(m_mutex);
    carrier = m_carriers[*index];
  }
  if (!carrier || carrier != ended) {
    // The ended carrier never held the slot (or the role has none): the
    // carrier there stays; the session still looks at what remains.
    oxhelper::LogFormatted(boost::wformat(L"CarrierContainer[%1%]::RemoveCarrier: carrier %2% is not in its slot") %
                               m_session.GetID() % CarrierContainerRoleValue(role),
                           200);
    if (handler) handler(ended);
    return;
  }
  // The clock is stopped before it is read, so that the total added below is final.
  carrier->StopActiveTime();
  const std::uint32_t seconds = carrier->GetActiveSeconds();
  CarrierPtr other;
  {
    std::lock_guard lock(m_mutex);
    // Totals add up over all carriers that held the role: two that were active for 40 and 25
    // seconds leave 65.
    m_removedActiveSeconds[*index] += seconds;
    m_removedBytes.received += carrier->GetBytesReceived();
    m_removedBytes.sent += carrier->GetBytesSent();
    if (CarrierContainerRoleValue(role) == m_activeRole.load()) {
      // Router and UdpToPartner stand in for each other. When a carrier of another role ends, no
      // replacement is looked up and it is deactivated directly.
      const CarrierType otherRole = role == CarrierType::Router ? CarrierType::UdpToPartner : CarrierType::Router;
      if (role == CarrierType::Router || role == CarrierType::UdpToPartner) other = m_carriers[*RoleIndex(otherRole)];
    }
  }
  if (other) {
    // Set here rather than in the posted switch, so that GetCarrier stops handing out the ended
    // carrier at once. It also makes SwitchToTarget find no current carrier, so that it passes on
    // the state given here instead of deactivating the ended carrier again.
    m_activeRole = CarrierContainerRoleValue(CarrierType::Transitioning);
    SwitchToCarrier(other->GetCarrierType(),
                    [this, role, carrier, state, handler = std::move(handler)](bool) {
                      // The result of the switch is ignored because the ended carrier has to leave
                      // its slot either way.
                      DeactivateCarrier(role, carrier, state, handler);
                    },
                    state);
    return;
  }
  DeactivateCarrier(role, carrier, state, std::move(handler));
}

// Second half of a removal: stores the state, empties the slot and decides whether to try for a
// new carrier. The slot may have changed hands during the switch, so the carrier is compared once
// more before it is taken out.
void CarrierContainer::DeactivateCarrier(CarrierType role, const CarrierPtr& ended, const StatePtr& state,
                                         RemovedHandler handler) {
  const std::optional<std::size_t> index = RoleIndex(role);
  if (!index) {
    if (handler) handler(ended);
    return;
  }
  std::int32_t count = 0;
  {
    std::lock_guard lock(m_mutex);
    // The count is read under one lock and compared under a later one, because the timer is made
    // and armed between them without the lock. If two losses of a role both read 1, the first to
    // store its timer raises the count to 2 and the other cancels its own.
    count = m_reestablishCounts[*index];
  }
  std::shared_ptr<ReestablishTimer> made;
  // A new carrier is sought only after a lost heartbeat, with the state's UDP creation flag set,
  // the setting on and the role's limit not yet reached. The count also becomes the timer's first
  // attempt number, so each further loss begins with a longer wait.
  if (count < kMaxReestablishTimers && state && state->GetUdpCreationFlag() == 1 && state->GetHeartbeatLost() == 1 &&
      CarrierContainerReestablishEnabled()) {
    made = std::make_shared<ReestablishTimer>(oxhelper::MakeDeadlineTimer(m_session.GetStrand().get_inner_executor().context(), m_timers),
                                              count, role, SharedSession());
    made->Arm();
  }
  CarrierPtr removed;
  std::shared_ptr<ReestablishTimer> replaced;
  {
    std::lock_guard lock(m_mutex);
    if (m_carriers[*index] && m_carriers[*index] == ended) removed = std::move(m_carriers[*index]);
    // Stored even when null, so that GetCarrierInfo does not go on returning the state of an
    // earlier loss.
    m_states[*index] = state;
    if (made && m_reestablishCounts[*index] == count) {
      replaced = std::exchange(m_reestablishTimers[*index], std::move(made));
      ++m_reestablishCounts[*index];
    } else {
      replaced = std::move(made);  // another loss of the role counted meanwhile
    }
  }
  if (replaced) replaced->Cancel();
  replaced.reset();
  // The session is told after the lock is released, so that it can look up carriers from within
  // this call.
  if (removed) m_session.OnCarriersChanged();
  if (handler) handler(removed ? removed : ended);
}

// Stops everything that is still waiting but leaves the carriers in their slots. The states are
// copied, not moved, so lookups still find them after Discard.
void CarrierContainer::Clear() {
  CancelSwitchTimer();
  std::array<std::shared_ptr<ReestablishTimer>, kRoleCount> timers;
  std::vector<StatePtr> states;
  {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < kRoleCount; ++i) {
      timers[i] = std::move(m_reestablishTimers[i]);
      if (m_states[i]) states.push_back(m_states[i]);
    }
  }
  for (const StatePtr& state : states) state->Discard();
  for (std::shared_ptr<ReestablishTimer>& timer : timers) {
    if (timer) timer->Cancel();
  }
}

// ---- lookups ----

CarrierContainer::CarrierPtr CarrierContainer::GetCarrierByRole(CarrierType role) const {
  const std::optional<std::size_t> index = RoleIndex(role);
  if (!index) return nullptr;
  std::lock_guard lock(m_mutex);
  return m_carriers[*index];
}

// Numbers up to 999 name a slot directly; larger ones are selectors resolved against the active
// role. The role is read once, so that one call does not mix two answers if a switch begins
// meanwhile.
CarrierContainer::CarrierPtr CarrierContainer::GetCarrier(CarrierType value) {
  const std::int32_t number = CarrierContainerRoleValue(value);
  if (number <= 999) return GetCarrierByRole(value);
  const std::int32_t active = m_activeRole.load();
  // During a switch no carrier can be called active, so selectors throw instead of returning null.
  // Direct roles are answered above and never throw here.
  if (active == CarrierContainerRoleValue(CarrierType::Transitioning)) throw CarrierTransistioningException();
  switch (value) {
    case CarrierType::PrimaryCarrier:
    case CarrierType::BestCarrier:
      return GetCarrierByRole(CarrierContainerRoleOf(active));
    case CarrierType::PassiveCarrier:
      return GetCarrierByRole(active == CarrierContainerRoleValue(CarrierType::Router) ? CarrierType::UdpToPartner
                                                                                         : CarrierType::Router);
    case CarrierType::PreferLossy:
      if (active == CarrierContainerRoleValue(CarrierType::Router)) {
        // With the router active, a lossy carrier to the router is preferred. Until there is one,
        // the call asks for it and answers with the router carrier, so the caller need not wait.
        if (CarrierPtr lossy = GetCarrierByRole(CarrierType::UdpToRouter)) return lossy;
        TriggerUdpToRouter();
        return GetCarrierByRole(CarrierType::Router);
      }
      return GetCarrierByRole(CarrierContainerRoleOf(active));
    default:
      return nullptr;
  }
}

// Turns BestCarrier into one of the two selectors that GetCarrier tells apart; any other selection
// passes through unchanged.
CarrierType CarrierContainer::ResolveBestCarrier(CarrierType selection, bool preferLossy) {
  if (selection != CarrierType::BestCarrier) return selection;
  return preferLossy ? CarrierType::PreferLossy : CarrierType::PrimaryCarrier;
}

CarrierType CarrierContainer::GetActiveCarrierType() const { return CarrierContainerRoleOf(m_activeRole.load()); }

// Unlike GetCarrier this does not throw during a switch: any active value other than Router,
// Transitioning included, gives Router.
CarrierType CarrierContainer::GetPassiveCarrierType() const {
  return m_activeRole.load() == CarrierContainerRoleValue(CarrierType::Router) ? CarrierType::UdpToPartner
                                                                                : CarrierType::Router;
}

bool CarrierContainer::IsCarrierAlive(CarrierType role) const {
  const std::optional<std::size_t> index = RoleIndex(role);
  if (!index) return false;
  std::lock_guard lock(m_mutex);
  return m_carriers[*index] && !m_carriers[*index]->IsEnding();
}

int CarrierContainer::CountOperationalCarriers() const {
  std::lock_guard lock(m_mutex);
  int count = 0;
  for (const CarrierPtr& carrier : m_carriers) {
    if (carrier && !carrier->IsEnding() && carrier->IsOperational()) ++count;
  }
  return count;
}

CarrierContainer::StatePtr CarrierContainer::GetCarrierInfo(CarrierType role) const {
  const std::optional<std::size_t> index = RoleIndex(role);
  if (!index) return nullptr;
  std::lock_guard lock(m_mutex);
  return m_states[*index];
}

std::vector<CarrierContainer::StatePtr> CarrierContainer::GetCarrierInfos() const {
  std::lock_guard lock(m_mutex);
  return CarrierContainerPresent(m_states, [](const StatePtr&) { return true; });
}

std::vector<CarrierContainer::CarrierPtr> CarrierContainer::GetAllCarriers() const {
  std::lock_guard lock(m_mutex);
  return CarrierContainerPresent(m_carriers, [](const CarrierPtr&) { return true; });
}

std::vector<CarrierContainer::CarrierPtr> CarrierContainer::GetLiveCarriers() const {
  std::lock_guard lock(m_mutex);
  return CarrierContainerPresent(m_carriers, [](const CarrierPtr& carrier) { return !carrier->IsEnding(); });
}

// A present carrier answers with its own seconds only; the total of the removed ones counts only
// while the slot is empty.
std::uint32_t CarrierContainer::GetActiveSeconds(CarrierType role) const {
  const std::optional<std::size_t> index = RoleIndex(role);
  if (!index) return 0;
  CarrierPtr carrier;
  std::uint32_t removed = 0;
  {
    std::lock_guard lock(m_mutex);
    carrier = m_carriers[*index];
    removed = m_removedActiveSeconds[*index];
  }
  return carrier ? carrier->GetActiveSeconds() : removed;
}

// PrimaryCarrier picks the role that was active longer, and any other selection the other one.
// With 40 seconds on Router and 100 on UdpToPartner, PrimaryCarrier gives UdpToPartner and the
// rest give Router. On a tie PrimaryCarrier gives Router. If the chosen carrier has left, its
// stored state still knows the kind.
std::optional<std::int32_t> CarrierContainer::GetTransportKind(CarrierType selection) const {
  const bool routerShorter = GetActiveSeconds(CarrierType::Router) < GetActiveSeconds(CarrierType::UdpToPartner);
  const bool primary = selection == CarrierType::PrimaryCarrier;
  const CarrierType chosen = routerShorter == primary ? CarrierType::UdpToPartner : CarrierType::Router;
  if (CarrierPtr carrier = GetCarrierByRole(chosen)) return carrier->GetTransportKind();
  if (StatePtr state = GetCarrierInfo(chosen)) return state->GetTransportKind();
  return std::nullopt;
}

CarrierContainer::RemovedBytes CarrierContainer::GetRemovedBytes() const {
  std::lock_guard lock(m_mutex);
  return m_removedBytes;
}

// Counts the timers stored for UdpToPartner, not the attempts each of them made.
int CarrierContainer::GetReestablishCount() const {
  std::lock_guard lock(m_mutex);
  return m_reestablishCounts[*RoleIndex(CarrierType::UdpToPartner)];
}

// 0 means there was neither a carrier nor a state, 1 that the last one ended by a lost heartbeat,
// and 2 that one is present or ended in another way.
int CarrierContainer::GetUdpToRouterState() const {
  const std::size_t index = *RoleIndex(CarrierType::UdpToRouter);
  std::lock_guard lock(m_mutex);
  if (m_carriers[index]) return 2;
  if (m_states[index]) return m_states[index]->GetHeartbeatLost() == 1 ? 1 : 2;
  return 0;
}

// GetCarrier may come here on every lossy lookup, so the exchange lets only the first call
// through, even when several threads arrive together. The flag is set before the session is asked
// for permission, so a refused call uses it up too.
void CarrierContainer::TriggerUdpToRouter() {
  if (m_udpToRouterTriggered.exchange(true)) return;
  if (!m_session.IsUdpToRouterAllowed()) return;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierContainer[%1%]: trigger UdpToRouter carrier") % m_session.GetID(),
                           100);
  }
  boost::asio::post(m_session.GetStrand(),
                    [session = SharedSession()]() { session->RequestNewCarrier(CarrierType::UdpToRouter, true); });
}

// ---- switch ----

std::array<std::uint8_t, CarrierContainer::kCarrierSwitchSize> CarrierContainer::MakeCarrierSwitchBody(
    CarrierType role, std::int32_t state) {
  std::array<std::uint8_t, kCarrierSwitchSize> body{};
  oxplatform::PutUInt32LE(body.data(), static_cast<std::uint32_t>(kCarrierSwitchSize));
  oxplatform::PutUInt32LE(body.data() + 4, static_cast<std::uint32_t>(CarrierContainerRoleValue(role)));
  oxplatform::PutUInt32LE(body.data() + 8, static_cast<std::uint32_t>(state));
  return body;
}

// Asks the peer to agree before switching. If the role is not allowed or another switch is
// pending, the request is dropped and the handler is not called; use RequestCarrierSwitchOrRefuse
// when an answer is needed.
void CarrierContainer::RequestCarrierSwitch(CarrierType role, SwitchHandler handler) {
  PostOnStrand([role, handler = std::move(handler)](CarrierContainer& self) mutable {
    self.StartCarrierSwitch(role, std::move(handler));
  });
}

void CarrierContainer::RequestCarrierSwitchOrRefuse(CarrierType role, SwitchHandler handler) {
  PostOnStrand([role, handler = std::move(handler)](CarrierContainer& self) mutable {
    // Tested on the strand, in the same call that starts the switch, so no other switch can come
    // between the test and the start.
    if (!self.IsSwitchAllowed(role) || self.m_switchTarget != CarrierType::None) {
      if (handler) handler(false);
      return;
    }
    self.StartCarrierSwitch(role, std::move(handler));
  });
}

// Switches without asking the peer, and takes precedence over a requested switch, whose handler
// gets false first. The id is raised before SwitchCompletion is called, because that stores the id
// current at that moment.
void CarrierContainer::SwitchToCarrier(CarrierType role, SwitchHandler handler, const StatePtr& state) {
  PostOnStrand([role, handler = std::move(handler), state](CarrierContainer& self) mutable {
    self.EndRequestedSwitch();
    self.m_switchTarget = role;
    ++self.m_switchId;
    self.SwitchToTarget(self.SwitchCompletion(std::move(handler)), state);
  });
}

// Role and state are read before posting, so the buffer need not outlive this call. The size field
// inside the body is not looked at; the length passed in decides.
void CarrierContainer::ProcessCarrierSwitch(const std::uint8_t* data, std::size_t length) {
  if (!data || length < kCarrierSwitchSize) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierContainer.ProcessCarrierSwitch: length %1% < sizeof(tCarrierSwitch)") %
                               length,
                           300);
    return;
  }
  const CarrierType role = CarrierContainerRoleOf(static_cast<std::int32_t>(oxplatform::GetUInt32LE(data + 4)));
  const std::int32_t state = static_cast<std::int32_t>(oxplatform::GetUInt32LE(data + 8));
  PostOnStrand([role, state](CarrierContainer& self) { self.ProcessCarrierSwitchOnStrand(role, state); });
}

void CarrierContainer::SendCarrierSwitch(CarrierType role, std::int32_t state) {
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierContainer.SendCarrierSwitch: state=%1%, carrier=%2%") % state %
                               CarrierContainerRoleValue(role),
                           100);
  }
  const std::array<std::uint8_t, kCarrierSwitchSize> body = MakeCarrierSwitchBody(role, state);
  // Sent over the router carrier whatever the role in the body, so the message does not depend on
  // the carrier that is being switched to.
  m_session.SendCmd(oxhelper::CCommand(kCmdCarrierSwitch, body.data(), static_cast<std::uint32_t>(body.size())),
                    SendHandler(), SendHandler(), CarrierType::Router);
}

void CarrierContainer::SetPinnedCarrierType(CarrierType role) { m_pinnedRole = role; }

// None as the pinned role means that every role is allowed.
bool CarrierContainer::IsSwitchAllowed(CarrierType role) const {
  return m_pinnedRole == CarrierType::None || m_pinnedRole == role;
}

// The handler waits in m_switchHandler until the peer answers or the timer expires. A target other
// than None marks a switch as pending and keeps a second one from starting.
void CarrierContainer::StartCarrierSwitch(CarrierType role, SwitchHandler handler) {
  if (!IsSwitchAllowed(role) || m_switchTarget != CarrierType::None) return;
  m_switchTarget = role;
  ++m_switchId;
  m_switchHandler = std::move(handler);
  ArmSwitchTimer();
  SendCarrierSwitch(role, kSwitchRequest);
}

void CarrierContainer::ProcessCarrierSwitchOnStrand(CarrierType role, std::int32_t state) {
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(boost::wformat(L"CarrierContainer.ProcessCarrierSwitch: state=%1%, carrier=%2%") % state %
                               CarrierContainerRoleValue(role),
                           100);
  }
  switch (state) {
    case kSwitchRequest: ProcessCarrierSwitchRequest(role); break;
    case kSwitchFinished: ProcessCarrierSwitchFinished(role); break;
    case kSwitchRefused: ProcessCarrierSwitchRefused(); break;
    default:
      oxhelper::LogFormatted(boost::wformat(L"CarrierContainer.ProcessCarrierSwitch: invalid state %1%") % state, 300);
      break;
  }
}

void CarrierContainer::ProcessCarrierSwitchRequest(CarrierType role) {
  // While this end has a switch of its own pending, the peer's request goes unanswered. The
  // pending one ends through its own answer or its timer.
  if (m_switchTarget != CarrierType::None) return;
  CarrierPtr carrier = GetCarrierByRole(role);
  if (!carrier) {
    oxhelper::LogText(L"CarrierContainer.ProcessCarrierSwitchRequest: carrier is NULL!", 300);
    SendCarrierSwitch(role, kSwitchRefused);
    return;
  }
  if (CarrierContainerRoleValue(role) == m_activeRole.load()) {
    // Already on that role: answering finished lets the peer complete its side without anything
    // changing here.
    SendCarrierSwitch(role, kSwitchFinished);
    return;
  }
  // The target is activated before the old carrier is deactivated, so a target that can't start is
  // refused while the old carrier still works.
  if (!carrier->Activate()) {
    SendCarrierSwitch(role, kSwitchRefused);
    return;
  }
  PerformSwitch(role, [this, role](bool ok) { SendCarrierSwitch(role, ok ? kSwitchFinished : kSwitchRefused); });
}

// Handles the answer to a request made here, but also a finished message nobody asked for:
// SwitchToTarget on the peer sends one after switching on its own. This end then follows, with no
// handler to call.
void CarrierContainer::ProcessCarrierSwitchFinished(CarrierType role) {
  if (m_activeRole.load() == CarrierContainerRoleValue(CarrierType::Transitioning)) {
    // The switch under way ends by itself; a requested one keeps its timer, so
    // that its target is cleared in any case.
    if (role != m_switchTarget) {
      oxhelper::LogFormatted(boost::wformat(L"CarrierContainer.ProcessCarrierSwitchFinished: server and client are "
                                            L"switching to different carriers %1% and %2%") %
                                 CarrierContainerRoleValue(role) % CarrierContainerRoleValue(m_switchTarget),
                             200);
    }
    return;
  }
  CancelSwitchTimer();
  CarrierPtr carrier = GetCarrierByRole(role);
  if (!carrier) {
    oxhelper::LogText(L"CarrierContainer.ProcessCarrierSwitchFinished: carrier is NULL!", 300);
    ResetSwitch();
    return;
  }
  // Remembered because the switch may complete later, when another one has already replaced it;
  // OnSwitchFinished then leaves the newer one alone.
  const std::uint64_t switchId = m_switchId;
  if (CarrierContainerRoleValue(role) == m_activeRole.load()) {
    OnSwitchFinished(switchId, true);
    return;
  }
  if (!carrier->Activate()) {
    OnSwitchFinished(switchId, false);
    return;
  }
  PerformSwitch(role, [this, switchId](bool ok) { OnSwitchFinished(switchId, ok); });
}

void CarrierContainer::ProcessCarrierSwitchRefused() {
  CancelSwitchTimer();
  // The handler is taken out before ResetSwitch clears it and called last, when the target is None
  // again, so it may start a new switch itself.
  SwitchHandler handler = std::move(m_switchHandler);
  ResetSwitch();
  if (handler) handler(false);
}

// Without an answer in time, this end switches on its own and tells the peer through the finished
// message. An expiry from before a cancel or a re-arm carries an older generation and is dropped.
void CarrierContainer::CarrierSwitchTimeout(std::uint64_t generation) {
  if (generation != m_switchTimerGeneration) return;
  m_switchTimerPending = false;
  oxhelper::LogText(L"CarrierContainer.CarrierSwitchTimeout", 200);
  SwitchHandler handler = std::move(m_switchHandler);
  SwitchToTarget(SwitchCompletion(std::move(handler)), nullptr);
}

void CarrierContainer::OnSwitchFinished(std::uint64_t switchId, bool ok) {
  if (switchId != m_switchId) return;  // a later switch replaced this one
  SwitchHandler handler = std::move(m_switchHandler);
  ResetSwitch();
  if (handler) handler(ok);
  // The peer may have switched already: ask it back to this end's role.
  if (!ok && RoleIndex(GetActiveCarrierType())) RequestCarrierSwitch(GetActiveCarrierType(), SwitchHandler());
}

void CarrierContainer::ResetSwitch() {
  m_switchTarget = CarrierType::None;
  m_switchHandler = SwitchHandler();
}

// Makes room for a switch that takes precedence. The id is raised after the reset, so that a
// completion of the old switch still under way sees that it is outdated.
void CarrierContainer::EndRequestedSwitch() {
  if (m_switchTarget == CarrierType::None) return;
  CancelSwitchTimer();
  SwitchHandler handler = std::move(m_switchHandler);
  ResetSwitch();
  ++m_switchId;
  if (handler) handler(false);
}

// Wraps a handler so that the end of the switch also frees the target. If a newer switch has
// begun, the handler still gets its result but the newer target and handler stay untouched.
// m_switchId must already have its final value when this is called.
CarrierContainer::SwitchHandler CarrierContainer::SwitchCompletion(SwitchHandler handler) {
  return [this, switchId = m_switchId, handler = std::move(handler)](bool ok) {
    if (switchId != m_switchId) {
      if (handler) handler(ok);
      return;
    }
    ResetSwitch();
    if (handler) handler(ok);
  };
}

// Each arming gets its own generation, which its expiry must match. The session is held weakly: it
// embeds the container and thus the timer, so a strong reference would keep it alive until the
// wait ended.
void CarrierContainer::ArmSwitchTimer() {
  const std::uint64_t generation = ++m_switchTimerGeneration;
  m_switchTimerPending = true;
  std::weak_ptr<IRemoteSession> session = SharedSession();
  oxhelper::AsyncWaitOn(*m_switchTimer, boost::posix_time::seconds(kSwitchTimeoutSeconds), m_session.GetStrand(),
                        [this, session, alive = std::weak_ptr<char>(m_lifetime),
                         generation](const boost::system::error_code& error) {
                          if (error) return;
                          // The session holds the container: while it lives, so does this.
                          std::shared_ptr<IRemoteSession> held = session.lock();
                          if (held && !alive.expired()) CarrierSwitchTimeout(generation);
                        });
}

void CarrierContainer::CancelSwitchTimer() {
  ++m_switchTimerGeneration;
  m_switchTimerPending = false;
  m_switchTimer->Cancel();
}

// The careful way to switch: it obeys the pin, refuses while another switch runs and can fail. The
// handler may be called before this returns or later, when the old carrier has been deactivated.
// With no current carrier, the state stored for its role is passed on instead.
void CarrierContainer::PerformSwitch(CarrierType role, SwitchHandler handler) {
  const std::int32_t active = m_activeRole.load();
  if (CarrierContainerRoleValue(role) == active) {
    handler(true);
    return;
  }
  if (!IsSwitchAllowed(role) || active == CarrierContainerRoleValue(CarrierType::Transitioning)) {
    handler(false);
    return;
  }
  const CarrierType previous = CarrierContainerRoleOf(active);
  CarrierPtr current = GetCarrierByRole(previous);
  CarrierPtr target = GetCarrierByRole(role);
  StatePtr stored = GetCarrierInfo(previous);
  if (current) {
    m_activeRole = CarrierContainerRoleValue(CarrierType::Transitioning);
    current->StopActiveTime();
    current->Deactivate(
        [this, role, target, previous, handler = std::move(handler)](const StatePtr& fresh) {
          FinishPerformSwitch(role, target, previous, handler, fresh);
        },
        nullptr);
    return;
  }
  if (stored) {
    m_activeRole = CarrierContainerRoleValue(CarrierType::Transitioning);
    FinishPerformSwitch(role, target, previous, handler, stored);
    return;
  }
  m_activeRole = CarrierContainerRoleValue(role);
  handler(true);
}

void CarrierContainer::FinishPerformSwitch(CarrierType role, const CarrierPtr& target, CarrierType previousRole,
                                           const SwitchHandler& handler, const StatePtr& state) {
  // Deactivation may take a while, so the target is compared with its slot again. A carrier that
  // left or was replaced must not become the active one.
  if (target && GetCarrierByRole(role) == target) {
    // A stream carrier's deactivation took its unsent commands out of its
    // queue: they go over the new carrier, whatever it is, ahead of what the
    // session sends next. Left in the state they would be lost (the state
    // fails their handlers when it goes).
    const bool takenCommands = std::dynamic_pointer_cast<TcpCarrierDeactivationState>(state) != nullptr;
    // State from a stream carrier is always passed on, state from other carriers only when the
    // target has its heartbeat disabled.
    if (state && (takenCommands || target->IsHeartbeatDisabled())) state->DiscloseStateToCarrier(target);
    m_activeRole = CarrierContainerRoleValue(target->GetCarrierType());
    m_session.OnActiveCarrierChanged();
    m_session.OnCarriersChanged();
    handler(true);
    return;
  }
  // The target left while the old carrier was deactivated. When the old
  // carrier is still there it carries on, and what its deactivation took
  // out of its queue goes back to it, so that nothing is lost.
  CarrierType now = role;
  if (CarrierPtr previous = GetCarrierByRole(previousRole)) {
    previous->Activate();
    if (state) state->DiscloseStateToCarrier(previous);
    // If the previous carrier has left as well, the requested role becomes active although its
    // slot may be empty, so the container does not stay in Transitioning.
    now = previousRole;
  }
  m_activeRole = CarrierContainerRoleValue(now);
  oxhelper::LogFormatted(boost::wformat(L"CarrierContainer.FinishPerformSwitch: carrier %1% is gone, carrier %2% "
                                        L"is active") %
                             CarrierContainerRoleValue(role) % CarrierContainerRoleValue(now),
                         300);
  m_session.OnActiveCarrierChanged();
  m_session.OnCarriersChanged();
  handler(false);
}

// The switch that can't be refused: unlike PerformSwitch it checks no pin and goes ahead without a
// target carrier. It reads m_switchTarget at the start, so the target has to be set beforehand,
// and passes the role on because the member may change during the deactivation.
void CarrierContainer::SwitchToTarget(SwitchHandler handler, const StatePtr& state) {
  const CarrierType targetRole = m_switchTarget;
  CarrierPtr target = GetCarrierByRole(targetRole);
  CarrierPtr current;
  StatePtr currentState;
  const std::int32_t active = m_activeRole.load();
  // If the role already reads Transitioning, as after RemoveCarrier, there is no carrier to
  // deactivate, and the state passed in is used.
  if (active != CarrierContainerRoleValue(CarrierType::Transitioning)) {
    current = GetCarrierByRole(CarrierContainerRoleOf(active));
    currentState = GetCarrierInfo(CarrierContainerRoleOf(active));
  }
  m_activeRole = CarrierContainerRoleValue(CarrierType::Transitioning);
  if (current) {
    current->StopActiveTime();
    current->Deactivate(
        [this, targetRole, target, handler = std::move(handler)](const StatePtr& fresh) {
          FinishSwitchToTarget(targetRole, target, handler, fresh);
        },
        nullptr);
    return;
  }
  // The caller's state goes before the stored one, because during a removal it is newer and not
  // yet in its slot.
  FinishSwitchToTarget(targetRole, target, handler, state ? state : currentState);
}

void CarrierContainer::FinishSwitchToTarget(CarrierType targetRole, const CarrierPtr& target,
                                            const SwitchHandler& handler, const StatePtr& state) {
  // Tells the peer to follow before the role changes here. The role is set even without a target,
  // and the handler gets true in every case.
  SendCarrierSwitch(targetRole, kSwitchFinished);
  if (target) {
    if (state) state->DiscloseStateToCarrier(target);
    target->Activate();
  }
  m_activeRole = CarrierContainerRoleValue(targetRole);
  m_session.OnActiveCarrierChanged();
  m_session.OnCarriersChanged();
  handler(true);
}

// Leaves the router for the UDP carrier. Nothing here posts to the strand: PerformSwitch runs
// directly in the caller's context.
void CarrierContainer::ProcessDisconnectSwitchToUDP(bool flag) {
  CarrierPtr udp = GetCarrierByRole(CarrierType::UdpToPartner);
  CarrierPtr router = GetCarrierByRole(CarrierType::Router);
  if (!flag && router) router->SetShutdownGracefully();
  if (!udp) {
    oxhelper::LogText(L"CarrierContainer::ProcessDisconnectSwitchToUDP: UdpCarrier is NULL", 300);
    return;
  }
  if (!udp->Activate()) return;
  PerformSwitch(CarrierType::UdpToPartner, [this](bool ok) {
    // Looked up again, as the slot may have changed during the switch. After a successful switch
    // the router carrier is stopped as replaced; after a failed one it is ended.
    CarrierPtr router = GetCarrierByRole(CarrierType::Router);
    if (!router) return;
    if (ok) {
      router->StopCarrier(Carrier::kReasonSwitchedToUdp);
    } else {
      router->EndCarrier(true, nullptr);
    }
  });
}

// The peer's state may arrive before or after the local carrier has left its slot. A present
// carrier takes it; otherwise the stored state does, and it is given the session because it has no
// carrier in the slot to work through.
void CarrierContainer::ProcessRemoteDeactivationState(const oxhelper::CCommand& command, CarrierType role) {
  CarrierPtr carrier = GetCarrierByRole(role);
  StatePtr state = GetCarrierInfo(role);
  if (carrier) {
    carrier->ProcessRemoteDeactivationState(command);
    return;
  }
  if (state) {
    state->ProcessRemoteDeactivationState(command, SharedSession());
    return;
  }
  oxhelper::LogFormatted(boost::wformat(L"CarrierContainer[%1%]::ProcessRemoteDeactivationState: no carrier "
                                        L"deactivation state for carrier '%2%'") %
                             m_session.GetID() % oxhelper::CarrierTypeToString(role),
                         200);
}

}  // namespace oxasiolib

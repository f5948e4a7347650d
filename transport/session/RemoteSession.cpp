/*
 * Ties a connection's carriers, the command handler and the carrier producers into one session
 * that sends, receives and ends as a unit. Public sends are wrapped into operations that run on
 * the session's strand; there a carrier is picked, and the send goes out, waits in the pending
 * list or fails. Received commands go the other way, from a carrier to the handler, sorted by
 * command number. A carrier that ends is removed from the container, and once no operational
 * carrier is left the session shuts down and leaves the manager. Operations hold the session by
 * shared pointer, so it must be owned by one before work is queued.
 */
#include "transport/session/RemoteSession.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "encryption/crypto/RandomSource.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/carrier/CarrierFactory.h"
#include "transport/carrier/CarrierProducerContainer.h"
#include "transport/carrier/TcpCarrierBase.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSessionFactory.h"
#include "transport/session/RemoteSessionManager.h"
#include "platform/LittleEndian.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>

namespace oxasiolib {
namespace {

using oxhelper::CarrierType;
using oxhelper::CCommand;

constexpr std::int32_t kSessionReadSizeSmall = 1024;
constexpr std::int32_t kSessionReadSizeLarge = 65536;
constexpr std::int32_t kSessionReadSizeOneShot = 8192;

// The start value comes from the tick count and lies between 10000000 and 99999999: a tick count
// of 123456789 leaves 33456789, which starts the counter at 43456789. The static is initialised
// once, on first use, even when several threads arrive together.
std::atomic<std::uint32_t>& ReconnectNumberCounter() {
  static std::atomic<std::uint32_t> counter{
      static_cast<std::uint32_t>(static_cast<std::uint32_t>(oxhelper::GetTickCountMs()) % 90000000u) + 10000000u};
  return counter;
}

bool PrefersLossy(const CCommand& command) {
  return (command.GetFlags() & RemoteSession::kPreferLossyFlag) != 0;
}

// Words are four bytes wide, so word 3 is read at byte offset 12 and word 7 at offset 28, the last
// one in the 32-byte record.
std::uint32_t SessionIdentifyWord(const IRemoteSession::IdentifyRecord& record, std::size_t index) {
  return IProcessCommandHandler::ReadIdentifyWord(record, index * 4);
}

}  // namespace

// ---- creation ----

void RemoteSession::CreateRemoteSession(const std::shared_ptr<IConnection>& connection, int sessionType,
                                        const ConnectCallbacks& callbacks, std::shared_ptr<RemoteSession>& out,
                                        const Environment& environment) {
  Create(connection, Direction_Outgoing, sessionType, callbacks, out, environment);
}

void RemoteSession::CreateRemoteSession(const std::shared_ptr<IConnection>& connection,
                                        const ConnectCallbacks& callbacks, std::shared_ptr<RemoteSession>& out,
                                        const Environment& environment) {
  Create(connection, Direction_Incoming, std::nullopt, callbacks, out, environment);
}

// Shared by both creation paths; an incoming session passes no type and stays Unknown until
// setSessionType is called. The session must exist as a shared pointer before the carrier is
// created, because the carrier is given it.
void RemoteSession::Create(const std::shared_ptr<IConnection>& connection, int direction,
                           std::optional<int> sessionType, const ConnectCallbacks& callbacks,
                           std::shared_ptr<RemoteSession>& out, const Environment& environment) {
  auto session = std::make_shared<RemoteSession>(direction, callbacks, environment);
  const std::shared_ptr<Carrier> carrier = CarrierFactory::CreateCarrier(
      connection, session, session->GetReadBufferSize(), CarrierType::None, false, environment.timers);
  carrier->Activate();
  session->AddCarrier(carrier);
  if (connection) carrier->SetRemoteAddress(connection->GetRemoteAddress());
  // Typed only after the carrier is in the container, since setSessionType looks up the Router
  // carrier to adjust its read size. The carrier was created with the size of an untyped session,
  // 1024.
  if (sessionType) session->setSessionType(*sessionType);
  RemoteSessionManager::AddRemoteSession(session);
  out = std::move(session);
}

// Lets the factory build this class without naming it. A direction other than outgoing is treated
// as incoming, and its session type is then ignored. An outgoing call without a type passes
// Unknown, which setSessionType refuses and logs, so the session remains untyped.
void RemoteSession::InstallFactoryHook() {
  RemoteSessionFactory::SetHook([](const std::shared_ptr<IConnection>& connection, int direction,
                                   const ConnectCallbacks& callbacks,
                                   std::optional<int> sessionType) -> std::shared_ptr<IRemoteSession> {
    std::shared_ptr<RemoteSession> session;
    if (direction == Direction_Outgoing) {
      CreateRemoteSession(connection, sessionType.value_or(SessionType_Unknown), callbacks, session);
    } else {
      CreateRemoteSession(connection, callbacks, session);
    }
    return session;
  });
}

// Hands out the next number without a lock. When another thread advances the counter first, the
// exchange fails and reloads the previous value, and the loop computes again, so two callers don't
// get the same number from one step. Numbers outside the range from first to limit wrap to the
// first; the limit itself is not handed out.
std::uint32_t RemoteSession::NextReconnectNumber() {
  auto& counter = ReconnectNumberCounter();
  std::uint32_t previous = counter.load();
  std::uint32_t next = 0;
  do {
    next = previous + 1;
    if (next >= kReconnectNumberLimit || next < kReconnectNumberFirst) next = kReconnectNumberFirst;
  } while (!counter.compare_exchange_weak(previous, next));
  return next;
}

void RemoteSession::SetReconnectNumberCounter(std::uint32_t value) { ReconnectNumberCounter() = value; }

// The handler and producer factories receive the session while it is still being constructed. No
// shared pointer owns it yet, so shared_from_this would throw there; they can only keep the
// reference. Without a factory in the callbacks the default handler and producer container are
// used.
RemoteSession::RemoteSession(int direction, const ConnectCallbacks& callbacks, const Environment& environment)
    : m_io(environment.io ? *environment.io : oxhelper::GetIOService()),
      m_strand(boost::asio::make_strand(m_io)),
      m_carriers(*this, environment.timers),
      m_direction(direction),
      m_sessionId(RemoteSessionManager::NextSessionID()),
      m_createdAt(static_cast<std::uint32_t>(oxhelper::GetTickCountMs())) {
  m_handler = callbacks.commandHandlerFactory ? callbacks.commandHandlerFactory(*this)
                                              : std::make_unique<IProcessCommandHandler>(*this);
  m_producers = callbacks.carrierProducerFactory ? callbacks.carrierProducerFactory(*this)
                                                 : CarrierProducerContainer::Create(*this);
  {
    std::lock_guard lock(m_bandwidthMutex);
    // Each slot is labelled with its own test type, so a query made before a measurement still
    // returns a record that names the type asked for.
    for (std::size_t i = 0; i < m_bandwidth.size(); ++i) m_bandwidth[i] = {static_cast<std::int32_t>(i), 0, 0};
  }
  // These three counts are taken back in the destructor. The session is counted as Unknown first,
  // and setSessionType moves it to its real type, so the destructor must decrement the type stored
  // at that time.
  RemoteSessionManager::IncrementSessionCountGauge();
  RemoteSessionManager::IncrementSessionTypeGauge(SessionType_Unknown);
  RemoteSessionManager::IncrementDirectionGauge(m_direction);
}

// Undoes the gauges of the constructor and of setSessionType. The condition on direction and type
// matches the one under which the keep-alive gauge was raised, and the two must stay in step.
RemoteSession::~RemoteSession() {
  const int type = m_sessionType.load();
  if (m_direction == Direction_Incoming && type == SessionType_KeepAliveConnection) {
    if (const auto statistics = GetAsioStatistics()) statistics->KeepAliveEnded();
    oxhelper::LogFormatted(boost::wformat(L"RemoteSession[%1%]::~RemoteSession(): KeepAlive Session ended. ClientID: "
                                          L"%2%") %
                               m_sessionId % m_clientId.load(),
                           100);
  }
  // Works during destruction because the completions are posted to the io context with their own
  // data and hold no reference to the session.
  FailPendingSends();
  const std::int64_t count = RemoteSessionManager::DecrementSessionCountGauge();
  RemoteSessionManager::NotifyRemoteSessionCount(count);
  RemoteSessionManager::DecrementSessionTypeGauge(type);
  RemoteSessionManager::DecrementDirectionGauge(m_direction);
  // Producers and handler were both built with a reference to this session, so they are destroyed
  // here, while its other members still exist.
  m_producers.reset();
  m_handler.reset();
}

// Throws std::bad_weak_ptr when no shared pointer owns the session, which includes its constructor
// and destructor. The cast is needed because the base class hands out a pointer to the interface.
std::shared_ptr<RemoteSession> RemoteSession::Self() {
  return std::static_pointer_cast<RemoteSession>(shared_from_this());
}

// Runs the operation at once when the caller is already on the strand, otherwise queues it. The
// captured pointer keeps the session alive until the operation has run.
template <class Operation>
void RemoteSession::DispatchOnStrand(Operation operation) {
  boost::asio::dispatch(m_strand, [self = Self(), operation = std::move(operation)]() mutable { operation(*self); });
}

// Queues the operation even when the caller is on the strand, so the caller's current work there
// finishes first.
template <class Operation>
void RemoteSession::PostOnStrand(Operation operation) {
  boost::asio::post(m_strand, [self = Self(), operation = std::move(operation)]() mutable { operation(*self); });
}

// Completions go to the io context and not to the strand, so a handler never runs inside the call
// that failed and may run in parallel with strand work. An empty handler is ignored.
void RemoteSession::PostHandler(SendHandler handler, const boost::system::error_code& error) {
  if (!handler) return;
  boost::asio::post(m_io, [handler = std::move(handler), error]() { handler(error); });
}

// ---- identity ----

void RemoteSession::setClientID(std::uint32_t clientId) {
  const std::uint32_t current = m_clientId.load();
  if (clientId == 0 || (current != 0 && current != clientId)) {
    oxhelper::LogFormatted(boost::wformat(L"RemoteSession[%1%]::setClientID(): trying to set ClientID from %2% to %3%, "
                                          L"IP %4%") %
                               m_sessionId % current % clientId %
                               oxhelper::StringToWString(GetRemoteAddress(CarrierType::Router).to_string()),
                           300);
    return;
  }
  m_clientId = clientId;
  RemoteSessionManager::UpdateRemoteSessionMapClientID(*this, clientId);
}

// Moves the session from the Unknown gauge to that of its type and then applies what depends on
// the type. The type can't change afterwards, which the destructor relies on when it takes the
// gauges back.
void RemoteSession::setSessionType(int sessionType) {
  const int current = m_sessionType.load();
  if (sessionType == SessionType_Unknown || current != SessionType_Unknown) {
    oxhelper::LogFormatted(boost::wformat(L"RemoteSession[%1%]::setSessionType(): Try to set session type from %2% to "
                                          L"%3%, ClientID %4%") %
                               m_sessionId % SessionTypeToString(current) % SessionTypeToString(sessionType) %
                               m_clientId.load(),
                           300);
    return;
  }
  RemoteSessionManager::DecrementSessionTypeGauge(current);
  m_sessionType = sessionType;
  RemoteSessionManager::IncrementSessionTypeGauge(sessionType);
  if (m_direction == Direction_Incoming && sessionType == SessionType_KeepAliveConnection) {
    if (const auto statistics = GetAsioStatistics()) statistics->IncrementGauge(AsioGauge::ActiveKeepAlives);
  }
  // The read size follows from the type just stored: a Router carrier created at 1024 goes to
  // 65536 when the session becomes a routing session. Without a Router carrier there is nothing to
  // adjust.
  if (const auto router = std::dynamic_pointer_cast<Carrier>(GetCarrierByRole(static_cast<int>(CarrierType::Router)))) {
    router->SetReadSize(static_cast<std::uint32_t>(GetReadBufferSize()));
  }
}

// Returns a copy made under the lock, so a reader never sees a record half replaced by
// SetIdentifyRecord.
IRemoteSession::IdentifyRecord RemoteSession::GetIdentifyRecord() const {
  std::lock_guard lock(m_identifyMutex);
  return m_identifyRecord;
}

void RemoteSession::SetIdentifyRecord(const IdentifyRecord& record) {
  std::lock_guard lock(m_identifyMutex);
  m_identifyRecord = record;
}

std::uint32_t RemoteSession::GetIdentifyWord2() const { return SessionIdentifyWord(GetIdentifyRecord(), 2); }
std::uint32_t RemoteSession::GetIdentifyWord6() const { return SessionIdentifyWord(GetIdentifyRecord(), 6); }
std::uint32_t RemoteSession::GetIdentifyWord7() const { return SessionIdentifyWord(GetIdentifyRecord(), 7); }

// Major and minor are read from one copy of the record, so they belong together even if a new
// record arrives meanwhile. Words 3 and 4 holding 15 and 7 give "15.7"; a major of 0 means no
// version was announced and gives an empty one.
oxhelper::OxVersion RemoteSession::GetPeerVersion() const {
  const IdentifyRecord record = GetIdentifyRecord();
  const std::uint32_t major = SessionIdentifyWord(record, 3);
  if (major == 0) return oxhelper::OxVersion();
  return oxhelper::OxVersion(std::to_wstring(major) + L"." + std::to_wstring(SessionIdentifyWord(record, 4)));
}

// A higher major version is enough whatever the minor is; the minor counts only when the majors
// are equal. As in GetPeerVersion, both come from one copy of the record.
int RemoteSession::GetEndSessionSupport() const {
  const IdentifyRecord record = GetIdentifyRecord();
  const std::uint32_t major = SessionIdentifyWord(record, 3);
  const std::uint32_t minor = SessionIdentifyWord(record, 4);
  return major > kEndSessionMajorVersion || (major == kEndSessionMajorVersion && minor >= kEndSessionMinorVersion)
             ? 1
             : 0;
}

IRemoteSession::ReconnectID RemoteSession::GetReconnectID() const {
  std::lock_guard lock(m_reconnectMutex);
  return m_reconnectId;
}

// The manager is called after the lock is released, so its own work never runs under the session's
// reconnect lock.
void RemoteSession::SetReconnectID(const ReconnectID& id) {
  {
    std::lock_guard lock(m_reconnectMutex);
    m_reconnectId = id;
  }
  RemoteSessionManager::UpdateRemoteSessionMapReconnectNumber(*this, id.number);
}

// Check and creation share one lock, so concurrent callers receive the same identifier. The index
// in the manager is renewed on each call, also when the identifier existed already.
IRemoteSession::ReconnectID RemoteSession::GetOrCreateReconnectID() {
  ReconnectID id;
  {
    std::lock_guard lock(m_reconnectMutex);
    // The number alone tells whether an identifier exists, because a drawn key may itself be 0.
    if (m_reconnectId.number == 0) {
      m_reconnectId.number = NextReconnectNumber();
      // The key guards the session against a take-over by whoever guesses the
      // number: it is drawn from the cryptographic source.
      std::uint8_t random[4];
      oxencrypt::FillRandomBytes(random, sizeof(random));
      const std::uint32_t value = oxplatform::GetUInt32LE(random);
      // The remainder lies between 0 and 65534: a drawn 65534 stays as it is, 65535 becomes 0 and
      // 65536 becomes 1.
      m_reconnectId.key = static_cast<std::uint16_t>(value % 65535u);
    }
    id = m_reconnectId;
  }
  RemoteSessionManager::UpdateRemoteSessionMapReconnectNumber(*this, id.number);
  return id;
}

// The session id is the reconnect identifier, read in one locked copy so that number and key
// match.
std::pair<std::uint32_t, std::int32_t> RemoteSession::GetSessionID() const {
  const ReconnectID id = GetReconnectID();
  return {id.number, id.key};
}

// Untyped sessions and incoming keep-alives read 1024 bytes at a time, outgoing keep-alives and
// routing sessions 65536, the remaining types 8192. The result changes when the type is set, so
// setSessionType passes it on to the Router carrier again.
std::int32_t RemoteSession::GetReadBufferSize() const {
  switch (m_sessionType.load()) {
    case SessionType_Unknown: return kSessionReadSizeSmall;
    case SessionType_MainKeepAliveConnection:
    case SessionType_KeepAliveConnection:
      return m_direction == Direction_Incoming ? kSessionReadSizeSmall : kSessionReadSizeLarge;
    case SessionType_RoutingSession: return kSessionReadSizeLarge;
    default: return kSessionReadSizeOneShot;
  }
}

// The session reference in the record is weak: holding the record doesn't keep the session alive,
// and it must be locked before use.
RemoteSession::RemoteSessionInfo RemoteSession::GetRemoteSessionInfo() {
  return {m_sessionId, m_clientId.load(), GetIdentifyWord2(), m_peerFlags.load(), weak_from_this()};
}

// ---- carriers ----

std::shared_ptr<ICarrier> RemoteSession::GetCarrierByRole(int role) {
  // Real roles run from 0 to 3. Selections such as 1003 are turned away here instead of being
  // resolved, unlike in SelectCarrier.
  if (role < 0 || role > 3) return nullptr;
  return m_carriers.GetCarrierByRole(static_cast<CarrierType>(role));
}

std::shared_ptr<ICarrier> RemoteSession::GetCarrier(int role) { return GetCarrierByRole(role); }

// The caller gets an empty pointer both when a switch is running and when there is no carrier, and
// can't tell the two apart. TakeCarrierForSend needs that difference and therefore catches the
// exception itself.
std::shared_ptr<ICarrier> RemoteSession::GetCarrierNoThrow(CarrierType selection) {
  try {
    return SelectCarrier(selection);
  } catch (const CarrierTransistioningException&) {
    return nullptr;
  }
}

// Throws CarrierTransistioningException while a carrier switch is running, so callers have to
// catch it.
std::shared_ptr<Carrier> RemoteSession::SelectCarrier(CarrierType selection) {
  return m_carriers.GetCarrier(selection);
}

void RemoteSession::AddCarrier(const std::shared_ptr<Carrier>& carrier) { m_carriers.AddCarrier(carrier); }

int RemoteSession::GetTransportKind() const {
  const auto router = m_carriers.GetCarrierByRole(CarrierType::Router);
  return router ? router->GetType() : 0;
}

std::size_t RemoteSession::GetConnectionCount() const {
  std::size_t count = 0;
  for (const auto& carrier : m_carriers.GetLiveCarriers()) count += carrier->GetConnectionCount();
  return count;
}

// Asks the present carrier first, then the state kept from the one that left the role, so the
// address remains available after a carrier has ended. With neither, the default address is
// returned.
boost::asio::ip::address RemoteSession::GetRemoteAddress(CarrierType role) const {
  if (const auto carrier = m_carriers.GetCarrierByRole(role)) return carrier->GetRemoteAddress();
  if (const auto state = m_carriers.GetCarrierInfo(role)) return state->GetRemoteAddress();
  return {};
}

std::int32_t RemoteSession::GetCarrierEndReason(CarrierType role) const {
  const auto state = m_carriers.GetCarrierInfo(role);
  return state ? state->GetEndReason() : 0;
}

bool RemoteSession::HasCarrierEndedWith(std::int32_t reason) const {
  for (const auto& state : m_carriers.GetCarrierInfos()) {
    if (state->GetEndReason() == reason) return true;
  }
  return false;
}

// Despite the name it tests IsStopping and not IsEnding. Without live carriers the loop finds no
// objection and the answer is true.
bool RemoteSession::AreAllCarriersEnding() const {
  for (const auto& carrier : m_carriers.GetLiveCarriers()) {
    if (!carrier->IsStopping()) return false;
  }
  return true;
}

bool RemoteSession::IsEnding() const {
  const auto router = m_carriers.GetCarrierByRole(CarrierType::Router);
  return !router || router->IsEnding();
}

bool RemoteSession::IsUdpToPartnerStateOne() const {
  const auto state = m_carriers.GetCarrierInfo(CarrierType::UdpToPartner);
  return state && state->GetHeartbeatLost() == 1;
}

// Has no effect without a Router carrier; the address is kept in the carrier, not in the session.
void RemoteSession::SetRemoteAddress(const boost::asio::ip::address& address) {
  if (const auto router = m_carriers.GetCarrierByRole(CarrierType::Router)) router->SetRemoteAddress(address);
}

void RemoteSession::UpdateTransferRates() {
  for (const auto& carrier : m_carriers.GetLiveCarriers()) carrier->UpdateRates();
}

// Sums the bytes received by live carriers only, so the figure can drop when a carrier leaves.
// GetBytesReceived also adds what removed carriers had counted.
std::uint64_t RemoteSession::GetByteTotalA() const {
  std::uint64_t total = 0;
  for (const auto& carrier : m_carriers.GetLiveCarriers()) total += carrier->GetBytesReceived();
  return total;
}

// The counterpart for sent bytes, again over live carriers only.
std::uint64_t RemoteSession::GetByteTotalB() const {
  std::uint64_t total = 0;
  for (const auto& carrier : m_carriers.GetLiveCarriers()) total += carrier->GetBytesSent();
  return total;
}

// Only TCP-based carriers count reconnects, so a Router carrier of another kind gives 0. With no
// Router carrier the kept state answers, and a negative count there, such as -1, is raised to 0
// before the conversion to unsigned, which would otherwise make it huge.
std::uint32_t RemoteSession::GetReconnectCount() const {
  const auto router = m_carriers.GetCarrierByRole(CarrierType::Router);
  if (const auto tcp = std::dynamic_pointer_cast<TcpCarrierBase>(router)) return tcp->GetReconnectCount();
  if (router) return 0;
  const auto state = m_carriers.GetCarrierInfo(CarrierType::Router);
  return state ? static_cast<std::uint32_t>(std::max(state->GetReconnectCount(), 0)) : 0;
}

// A present Router carrier has precedence over the kept state of an earlier one; with neither the
// answer is false.
bool RemoteSession::WasClosedGracefully() const {
  if (const auto router = m_carriers.GetCarrierByRole(CarrierType::Router)) return router->IsShutdownGraceful();
  const auto state = m_carriers.GetCarrierInfo(CarrierType::Router);
  return state && state->GetShutdownGracefully();
}

bool RemoteSession::IsUsingUdp() const {
  return m_carriers.GetCarrierByRole(CarrierType::UdpToPartner) || m_carriers.GetCarrierInfo(CarrierType::UdpToPartner);
}

// Starts from the bytes of carriers already removed and adds those still in the container, ending
// ones included, so the total covers the session's whole life.
std::uint64_t RemoteSession::GetBytesReceived() const {
  std::uint64_t total = m_carriers.GetRemovedBytes().received;
  for (const auto& carrier : m_carriers.GetAllCarriers()) total += carrier->GetBytesReceived();
  return total;
}

std::uint64_t RemoteSession::GetBytesSent() const {
  std::uint64_t total = m_carriers.GetRemovedBytes().sent;
  for (const auto& carrier : m_carriers.GetAllCarriers()) total += carrier->GetBytesSent();
  return total;
}

std::uint64_t RemoteSession::GetByteRateA() const {
  std::uint64_t total = 0;
  for (const auto& carrier : m_carriers.GetLiveCarriers()) total += carrier->GetReceiveRate();
  return total;
}

std::uint64_t RemoteSession::GetByteRateB() const {
  std::uint64_t total = 0;
  for (const auto& carrier : m_carriers.GetLiveCarriers()) total += carrier->GetSendRate();
  return total;
}

// ---- sending ----

void RemoteSession::QueueSend(bool post, CCommand command, SendHandler handler, SendHandler ackHandler,
                              CarrierType selection) {
  auto operation = [command = std::move(command), handler = std::move(handler), ackHandler = std::move(ackHandler),
                    selection](RemoteSession& self) mutable {
    self.SendCmdInternal(std::move(command), std::move(handler), std::move(ackHandler), selection);
  };
  if (post) {
    PostOnStrand(std::move(operation));
  } else {
    DispatchOnStrand(std::move(operation));
  }
}

// The list goes into a shared pointer so that the carrier or the pending list can hold it later
// without copying the commands again.
void RemoteSession::QueueSends(bool post, CommandList commands, SendHandler handler, SendHandler ackHandler,
                               CarrierType selection) {
  auto operation = [commands = std::make_shared<CommandList>(std::move(commands)), handler = std::move(handler),
                    ackHandler = std::move(ackHandler), selection](RemoteSession& self) mutable {
    self.SendCmdsInternal(commands, std::move(handler), std::move(ackHandler), selection);
  };
  if (post) {
    PostOnStrand(std::move(operation));
  } else {
    DispatchOnStrand(std::move(operation));
  }
}

// The const overloads copy the command into the queued operation, while the rvalue overloads move
// it there. SendCmd may run inline on the strand, PostCmd never does.
void RemoteSession::SendCmd(const CCommand& command, SendHandler handler, SendHandler ackHandler,
                            CarrierType selection) {
  QueueSend(false, command, std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::SendCmd(CCommand&& command, SendHandler handler, SendHandler ackHandler, CarrierType selection) {
  QueueSend(false, std::move(command), std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::PostCmd(const CCommand& command, SendHandler handler, SendHandler ackHandler,
                            CarrierType selection) {
  QueueSend(true, command, std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::PostCmd(CCommand&& command, SendHandler handler, SendHandler ackHandler, CarrierType selection) {
  QueueSend(true, std::move(command), std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::SendCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler,
                             CarrierType selection) {
  QueueSends(false, commands, std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::SendCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler,
                             CarrierType selection) {
  QueueSends(false, std::move(commands), std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::PostCmds(const CommandList& commands, SendHandler handler, SendHandler ackHandler,
                             CarrierType selection) {
  QueueSends(true, commands, std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::PostCmds(CommandList&& commands, SendHandler handler, SendHandler ackHandler,
                             CarrierType selection) {
  QueueSends(true, std::move(commands), std::move(handler), std::move(ackHandler), selection);
}

void RemoteSession::ResendPendingCmds() {
  DispatchOnStrand([](RemoteSession& self) { self.ResendPendingCmdsInternal(); });
}

// Posted, unlike ResendPendingCmds, so the resend starts only after the code that reports the
// change has returned. This is what sets waiting sends going after a switch.
void RemoteSession::OnActiveCarrierChanged() {
  PostOnStrand([](RemoteSession& self) { self.ResendPendingCmdsInternal(); });
}

// PostOnStrand needs a shared pointer to the session and would throw without one, hence the check
// before it.
void RemoteSession::OnCarriersChanged() {
  // Also from a container that empties its slots while the session ends.
  if (weak_from_this().expired()) return;
  PostOnStrand([](RemoteSession& self) {
    if (self.m_handler) self.m_handler->OnCarriersChanged();
  });
}

// Counts send records, not commands: a waiting list of five commands counts as one.
std::size_t RemoteSession::GetPendingSendCount() const { return m_pending.size(); }

// Completes both handlers with error 15. They are moved out of the caller's variables, so the
// caller must not use them afterwards.
void RemoteSession::HandleMissingCarrier(CarrierType carrierType, SendHandler& handler, SendHandler& ackHandler) {
  oxhelper::LogFormatted(boost::wformat(L"RemoteSession[%1%]::HandleMissingCarrier(): Carrier %2% is null!") %
                             m_sessionId % static_cast<int>(carrierType),
                         200);
  PostHandler(std::move(handler), MakeAsioLibError(15));
  PostHandler(std::move(ackHandler), MakeAsioLibError(15));
}

// Returns a carrier that can send now, or null when the send has been dealt with here. The checks
// have an order: no carrier fails with error 15, an ended session with error 1, and a running
// switch or an ending carrier parks the send. On null the handlers have been moved away; on
// success they are untouched and still belong to the caller.
std::shared_ptr<Carrier> RemoteSession::TakeCarrierForSend(CarrierType carrierType,
                                                           const std::function<CommandListPtr()>& commands,
                                                           SendHandler& handler, SendHandler& ackHandler,
                                                           CarrierType selection) {
  std::shared_ptr<Carrier> carrier;
  bool switching = false;
  try {
    carrier = SelectCarrier(carrierType);
  } catch (const CarrierTransistioningException&) {
    switching = true;
  }
  if (!switching && !carrier) {
    HandleMissingCarrier(carrierType, handler, ackHandler);
    return nullptr;
  }
  // Tested before anything is parked, because the shutdown fails the pending list once and a send
  // added later would wait until the session is destroyed.
  if (m_ended) {
    PostHandler(std::move(handler), MakeAsioLibError(1));
    PostHandler(std::move(ackHandler), MakeAsioLibError(1));
    return nullptr;
  }
  // The switching test must come first: the carrier is null in that case. The record keeps the
  // selection it was given, not a carrier, so the resend chooses afresh.
  if (switching || carrier->IsEnding()) {
    m_pending.push_back({commands(), std::move(handler), std::move(ackHandler), selection});
    return nullptr;
  }
  return carrier;
}

// The lossy flag of the command takes part in resolving the selection, but the original selection
// is what a pending record stores.
void RemoteSession::SendCmdInternal(CCommand&& command, SendHandler handler, SendHandler ackHandler,
                                    CarrierType selection) {
  const CarrierType resolved = CarrierContainer::ResolveBestCarrier(selection, PrefersLossy(command));
  // The command is the session's own copy: it moves on to the carrier, or into the pending list.
  const auto carrier = TakeCarrierForSend(
      resolved,
      [&command]() {
        // Called only when the send is parked, and then no carrier is returned. The command is
        // therefore moved either here or into the carrier below, never twice.
        auto pending = std::make_shared<CommandList>();
        pending->push_back(std::move(command));
        return pending;
      },
      handler, ackHandler, selection);
  if (carrier) carrier->SendCmdOnStrand(std::move(command), std::move(handler), std::move(ackHandler));
}

// With a definite selection the whole list takes one carrier and the lossy flags are ignored. With
// BestCarrier the list is split by flag, keeping the order within each part, and the lossy part is
// sent first. For plain A, lossy B, plain C, the sends are B, then A and C together.
void RemoteSession::SendCmdsInternal(const CommandListPtr& commands, SendHandler handler, SendHandler ackHandler,
                                     CarrierType selection) {
  if (selection != CarrierType::BestCarrier) {
    SendCmdRange(commands, selection, std::move(handler), std::move(ackHandler), selection);
    return;
  }
  if (commands->empty()) {
    oxhelper::LogFormatted(boost::wformat(L"RemoteSession::SendCmdsInternal: called with empty cmd vector! handler %1% "
                                          L"set, ackHandler %2% set") %
                               (handler ? L"was" : L"wasn't") % (ackHandler ? L"was" : L"wasn't"),
                           200);
    // Nothing has to be sent, so both handlers are told of success.
    PostHandler(std::move(handler), {});
    PostHandler(std::move(ackHandler), {});
    return;
  }
  // The send handler goes with the part that contains the last command of the list, and the
  // acknowledgement handler with the plain part. For plain A, lossy B, the handler goes with B and
  // the acknowledgement with A. The part without the handler completes silently.
  const bool lastLossy = PrefersLossy(commands->back());
  auto plain = std::make_shared<CommandList>();
  auto lossy = std::make_shared<CommandList>();
  for (const CCommand& command : *commands) (PrefersLossy(command) ? lossy : plain)->push_back(command);
  if (!lossy->empty()) {
    // The part is passed with a definite selection, so if it has to wait, its resend takes the
    // unsplit path. The handler is moved here only when the last command is lossy, which leaves it
    // intact for the plain part otherwise.
    SendCmdRange(lossy, CarrierType::PreferLossy, lastLossy ? std::move(handler) : SendHandler(), SendHandler(),
                 CarrierType::PreferLossy);
  }
  if (!plain->empty()) {
    SendCmdRange(plain, CarrierType::PrimaryCarrier, lastLossy ? SendHandler() : std::move(handler),
                 std::move(ackHandler), CarrierType::PrimaryCarrier);
  } else if (ackHandler) {
    // Lossy carriers acknowledge nothing: the ack handler hears so at once.
    PostHandler(std::move(ackHandler), MakeAsioLibError(6));
  }
}

// Hands the list to the carrier whole, from index 0 up to its size. If the send must wait, the
// pending record shares this list instead of copying it.
void RemoteSession::SendCmdRange(const CommandListPtr& commands, CarrierType carrierType, SendHandler handler,
                                 SendHandler ackHandler, CarrierType selection) {
  const auto carrier = TakeCarrierForSend(
      carrierType, [&commands]() { return commands; }, handler, ackHandler, selection);
  if (carrier) carrier->SendCmdsInternal(commands, 0, commands->size(), std::move(handler), std::move(ackHandler));
}

// The list is swapped out first, because a send may be parked again during the loop. Appending to
// the list being walked would invalidate the iteration; this way such records go into the fresh
// list, in their old order, for the next resend.
void RemoteSession::ResendPendingCmdsInternal() {
  std::deque<PendingSend> pending;
  pending.swap(m_pending);
  for (PendingSend& record : pending) {
    SendCmdsInternal(record.commands, std::move(record.handler), std::move(record.ackHandler), record.selection);
  }
}

// Used at shutdown and again in the destructor. Swapping empties the member, so no record is
// completed twice.
void RemoteSession::FailPendingSends() {
  std::deque<PendingSend> pending;
  pending.swap(m_pending);
  for (PendingSend& record : pending) {
    PostHandler(std::move(record.handler), MakeAsioLibError(1));
    PostHandler(std::move(record.ackHandler), MakeAsioLibError(1));
  }
}

// ---- received commands ----

void RemoteSession::ProcessCommand(const CCommand& command, CarrierType role) {
  IProcessCommandHandler* handler = m_handler.get();
  if (!handler) return;
  const std::uint16_t type = command.GetCommandType();
  if (type < 90) {
    handler->ProcessGatewayCommand(command, role, nullptr);
    return;
  }
  switch (type) {
    case 107: case 118: handler->CmdDataStream(command); return;
    case 116: case 119: handler->CmdDataBucketStream(command); return;
    case 117: handler->CmdDataBucketStreamAck(command); return;
    case 109: handler->CmdDataDirected(command); return;
    default: handler->ProcessRoutedData(command, role); return;
  }
}

// ---- carrier life ----

void RemoteSession::DisconnectAndEndSession(std::uint32_t reason) {
  DispatchOnStrand([reason](RemoteSession& self) { self.DisconnectAndEndSessionInternal(reason); });
}

// Only asks the live carriers to stop. The session itself ends later, when they report through
// CarrierEnded and no operational one is left; with no live carrier this call just logs. The
// carriers take a 16-bit reason, so the higher bits are cut off.
void RemoteSession::DisconnectAndEndSessionInternal(std::uint32_t reason) {
  const auto live = m_carriers.GetLiveCarriers();
  if (live.empty()) {
    oxhelper::LogFormatted(
        boost::wformat(L"RemoteSession[%1%]::DisconnectAndEndSessionInternal: no carriers") % m_sessionId, 70);
  }
  for (const auto& carrier : live) carrier->StopCarrier(static_cast<std::uint16_t>(reason));
}

void RemoteSession::EndLiveCarriers(bool gracefully) {
  DispatchOnStrand([gracefully](RemoteSession& self) { self.EndCarriersInternal(gracefully); });
}

void RemoteSession::EndCarriersInternal(bool gracefully) {
  for (const auto& carrier : m_carriers.GetLiveCarriers()) carrier->EndCarrier(gracefully, nullptr);
}

// Removal is posted, so the carrier's own call returns before the container drops it. The posted
// work holds a shared pointer to the carrier and its state until then.
void RemoteSession::CarrierEnded(CarrierType role, const std::shared_ptr<ICarrier>& carrier,
                                 const std::shared_ptr<CarrierDeactivationState>& state, bool endSession) {
  PostOnStrand([role, carrier = std::dynamic_pointer_cast<Carrier>(carrier), state,
                endSession](RemoteSession& self) {
    // The callback holds the session weakly, so it can't keep the session alive and does nothing
    // if the session is gone by then.
    self.m_carriers.RemoveCarrier(role, carrier, state,
                                  [weak = self.weak_from_this(), endSession](const std::shared_ptr<Carrier>& removed) {
                                    if (const auto session =
                                            std::static_pointer_cast<RemoteSession>(weak.lock())) {
                                      session->HandleCarrierRemoved(removed, endSession);
                                    }
                                  });
  });
}

// Goes on only when the last operational carrier has left, and only once; removals that follow
// from the shutdown return at the first line. The handler is told while the session is still
// registered with the manager.
void RemoteSession::HandleCarrierRemoved(const std::shared_ptr<Carrier>& carrier, bool flag) {
  if (m_ended || m_carriers.CountOperationalCarriers() != 0) return;
  // Set before the other steps, so that a send or a further carrier removal arriving during the
  // shutdown already sees the session as ended.
  m_ended = true;
  const auto self = Self();  // the manager's reference goes below
  EndCarriersInternal(true);
  m_carriers.Clear();
  if (m_handler) {
    // Timers stop before the handler hears of the end.
    m_handler->StopTimers();
    m_handler->HandleRemoteSessionEnded(carrier, flag);
  }
  RemoteSessionManager::RemoveRemoteSession(*this);
  // Open carrier requests are cancelled, the metrics function is released together with what it
  // holds, and sends still waiting get error 1.
  if (m_producers) m_producers->CancelAll();
  ClearPublishNetworkMetricsFun();
  FailPendingSends();
}

void RemoteSession::RequestNewCarrier(CarrierType role, bool flag) {
  RequestCarrier(role, flag ? 1 : 0);
}

// Runs on the strand and hands the request to the producers, which see the parameter only as zero
// or not zero. When the request fails, the failure is logged and the completion isn't called.
void RemoteSession::RequestCarrier(CarrierType type, std::int32_t parameter, CarrierAddedHandler onAdded) {
  DispatchOnStrand([type, parameter, onAdded = std::move(onAdded)](RemoteSession& self) mutable {
    if (!self.m_producers) return;
    self.m_producers->RequestNewCarrier(
        type, parameter != 0,
        [weak = self.weak_from_this(), onAdded = std::move(onAdded)](
            CarrierType role, const std::shared_ptr<Carrier>& carrier, const CarrierProducer::Activator& activator) {
          // The request may outlast the session, so the reference is weak and a late carrier is
          // dropped.
          const auto session = std::static_pointer_cast<RemoteSession>(weak.lock());
          if (!session) return;
          if (!carrier) {
            oxhelper::LogFormatted(boost::wformat(L"RemoteSession[%1%]::AddRequestedCarrier(): request carrier %2% "
                                                  L"failed!") %
                                       session->GetID() % oxhelper::CarrierTypeToString(role),
                                   200);
            return;
          }
          // The carrier has to be in the container before the activator runs, since the activator
          // receives both. The requester's completion comes last.
          session->AddCarrier(carrier);
          if (activator) activator(carrier, session->m_carriers);
          if (onAdded) onAdded(carrier, session->m_carriers);
        });
  });
}

// The outcome of the switch is ignored here; RequestSwitchToRouterCarrier reports it to its
// handler.
void RemoteSession::ForceDefaultCarrier() { m_carriers.SwitchToCarrier(CarrierType::Router, [](bool) {}, nullptr); }

void RemoteSession::RequestSwitchToRouterCarrier(SwitchHandler handler) {
  m_carriers.RequestCarrierSwitchOrRefuse(CarrierType::Router, std::move(handler));
}

void RemoteSession::ProcessCarrierSwitch(const CCommand& command) {
  // A command without data passes length 0, so pointer and length always agree.
  m_carriers.ProcessCarrierSwitch(command.GetData(), command.GetData() ? command.GetLength() : 0);
}

void RemoteSession::ProcessRemoteDeactivationState(const CCommand& command, CarrierType role) {
  m_carriers.ProcessRemoteDeactivationState(command, role);
}

void RemoteSession::ForwardToCarrierProducers(const CCommand& command) {
  if (m_producers) m_producers->PostCommand(command);
}

// The command carries no data and goes to this session's own producers, not to a carrier.
void RemoteSession::SendDisconnectSwitchedToUdp() { ForwardToCarrierProducers(CCommand(kCmdDisconnectSwitchedToUdp)); }

// ---- bandwidth, metrics, attachment ----

void RemoteSession::SetBandwithEstimatorResult(const BandwidthResult& result) {
  if (result.testType < 0 || result.testType > 2) {
    oxhelper::LogFormatted(boost::wformat(L"RemoteSession[%1%]::SetBandwithEstimatorResult(): unexpected test type %2%") %
                               m_sessionId % result.testType,
                           300);
    return;
  }
  {
    std::lock_guard lock(m_bandwidthMutex);
    m_bandwidth[static_cast<std::size_t>(result.testType)] = result;
  }
  // Nothing installs an estimator hook here.
  oxhelper::LogFormatted(
      boost::wformat(L"RemoteSession[%1%]::SetBandwithEstimatorResult(): Callback not set") % m_sessionId, 300);
}

// A type outside 0 to 2 gives a default record; otherwise a copy made under the lock is returned.
RemoteSession::BandwidthResult RemoteSession::GetBandwidthEstimatorResult(std::int32_t testType) const {
  if (testType < 0 || testType > 2) return {};
  std::lock_guard lock(m_bandwidthMutex);
  return m_bandwidth[static_cast<std::size_t>(testType)];
}

void RemoteSession::SetPublishNetworkMetricsFun(MetricsCallback callback) {
  // Declared outside the locked block, so the replaced function and what it holds are destroyed
  // only after the mutex is free.
  MetricsCallback previous;
  bool existed = false;
  {
    std::lock_guard lock(m_miscMutex);
    existed = static_cast<bool>(m_metricsCallback);
    previous = std::exchange(m_metricsCallback, std::move(callback));
  }
  if (existed) oxhelper::LogText(L"RemoteSession::SetPublishNetworkMetricsFun(): A callback already exists.", 200);
}

void RemoteSession::PublishNetworkMetrics(const NetworkMetrics& metrics, CarrierType carrierType) {
  MetricsCallback callback;
  {
    std::lock_guard lock(m_miscMutex);
    // The function is copied and called without the lock, so it may itself install or clear a
    // callback. A call already under way can therefore still finish after
    // ClearPublishNetworkMetricsFun has returned.
    callback = m_metricsCallback;
  }
  if (callback) callback(metrics, carrierType);
}

void RemoteSession::ClearPublishNetworkMetricsFun() {
  MetricsCallback previous;
  {
    std::lock_guard lock(m_miscMutex);
    previous = std::exchange(m_metricsCallback, MetricsCallback());
  }
  // What the function held goes here, outside the lock.
}

// The returned pointer shares ownership, so the attachment outlives a later SetAttachment for as
// long as the caller holds it. The type is erased; the caller has to know what to cast to.
std::shared_ptr<void> RemoteSession::GetAttachment() const {
  std::lock_guard lock(m_miscMutex);
  return m_attachment;
}

void RemoteSession::SetAttachment(std::shared_ptr<void> attachment) {
  std::lock_guard lock(m_miscMutex);
  m_attachment = std::move(attachment);
}

}  // namespace oxasiolib

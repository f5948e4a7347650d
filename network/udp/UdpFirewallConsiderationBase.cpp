/*
 * Caps the stored UDP punch limit in two steps: a gateway with a known address prefix brings it
 * down to 4, and a logout soon after the start brings it down to 3. Start checks the gateways,
 * then connects to the login setting and arms a timer. The watch ends by Stop, by the timer or by
 * the first logout that counts, and whichever comes first clears the started flag and takes the
 * login connection. The mutex covers this shared state, while settings, timer and disconnects are
 * used outside it, so the state is checked again after such calls.
 */
#include "network/udp/UdpFirewallConsiderationBase.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"

namespace oxnetwork {

namespace {

// The first three bytes of a hardware address select a row; maxPunches is the highest limit left
// in the settings once such a gateway is found.
struct KnownGateway {
  std::array<std::uint8_t, 3> prefix;
  const wchar_t* name;
  std::uint32_t maxPunches;
};

constexpr std::array<KnownGateway, 2> kKnownGateways = {{
    {{0x00, 0x90, 0x7F}, L"WatchGuard gateway", 4},
    {{0x00, 0x01, 0x21}, L"WatchGuard gateway", 4},
}};

// The setting is stored signed; -1 counts as the largest value.
std::uint32_t ReadMaxPunches(const oxhelper::ISettings& settings) {
  // The cast turns -1 into 4294967295, so an unlimited setting compares above each row's limit and
  // gets lowered.
  return static_cast<std::uint32_t>(settings.GetInt(MachineSettingsKeys::UDPMaxPunches));
}

void WriteMaxPunches(oxhelper::ISettings& settings, std::uint32_t value) {
  settings.SetProperty(MachineSettingsKeys::UDPMaxPunches, SettingsValue(static_cast<std::int32_t>(value)), false,
                       oxhelper::ChangedByLogic);
}

}  // namespace

UdpFirewallConsiderationBase::UdpFirewallConsiderationBase(boost::asio::io_context& io,
                                                           std::shared_ptr<oxhelper::ISettings> settings,
                                                           OnlineStateQuery onlineState,
                                                           const oxhelper::DeadlineTimerFactory& timers)
    : m_settings(std::move(settings)),
      m_onlineState(onlineState ? std::move(onlineState) : OnlineStateQuery(&GetOnlineState)),
      m_timer(oxhelper::MakeDeadlineTimer(io, timers)) {}

// The scoped login connection disconnects here: no handler runs on a freed
// consideration (the handler holds it weakly besides).
UdpFirewallConsiderationBase::~UdpFirewallConsiderationBase() = default;

void UdpFirewallConsiderationBase::Start() {
  if (!m_settings) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_started) return;
    m_started = true;
    // The number belongs to this one watch; a wait armed by an earlier Start carries a smaller
    // one.
    generation = ++m_generation;
  }
  CheckGateways();
  const bool loggedIn = m_settings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In);
  // shared_from_this needs the consideration to be owned by a shared_ptr already, so Start cannot
  // be used on a plain local object.
  const std::weak_ptr<UdpFirewallConsiderationBase> weak =
      std::static_pointer_cast<UdpFirewallConsiderationBase>(shared_from_this());
  boost::signals2::connection login = m_settings->ConnectBoolChanged(
      oxclientbase::ClientSettingsKeys::Is_Logged_In,
      [weak](const std::wstring&, bool previous) {
        if (const auto self = weak.lock()) self->OnLoginChanged(previous);
      },
      0);
  bool current = false;
  {
    std::lock_guard lock(m_mutex);
    // The mutex was free during the gateway check and the connecting, so a Stop, or a Stop and a
    // new Start, may have come in between. Only the call whose number is still current may store
    // its connection.
    current = m_started && m_generation == generation;
    if (current) {
      m_loggedInAtStart = loggedIn;
      m_login = login;
    }
  }
  if (!current) {
    login.disconnect();  // stopped meanwhile
    return;
  }
  const auto self = std::static_pointer_cast<UdpFirewallConsiderationBase>(shared_from_this());
  // The handler holds the consideration strongly, so it stays alive while the timer keeps the
  // handler.
  m_timer->AsyncWait(boost::posix_time::seconds(kLoginWatchSeconds),
                     [self, generation](const boost::system::error_code& ec) {
                       if (ec == boost::asio::error::operation_aborted) return;
                       self->OnWatchExpired(generation);
                     });
}

void UdpFirewallConsiderationBase::Stop() {
  m_timer->Cancel();
  EndWatch().disconnect();
}

boost::signals2::connection UdpFirewallConsiderationBase::EndWatch() {
  std::lock_guard lock(m_mutex);
  m_started = false;
  // Releasing empties the member but leaves the slot connected; the caller has to disconnect what
  // it gets, which it does once the mutex is free.
  return m_login.release();
}

void UdpFirewallConsiderationBase::OnWatchExpired(std::uint64_t generation) {
  boost::signals2::connection login;
  {
    std::lock_guard lock(m_mutex);
    // For example, after Start, Stop and Start again, a late expiry of watch 1 finds the
    // generation at 2 and leaves the new watch alone.
    if (m_generation != generation) return;
    m_started = false;
    login = m_login.release();
  }
  login.disconnect();
}

void UdpFirewallConsiderationBase::OnLoginChanged(bool previous) {
  {
    std::lock_guard lock(m_mutex);
    // A change counts only if the account was logged in both at the start and just before the
    // change.
    if (!m_started || !m_loggedInAtStart || !previous) return;
  }
  // The current value is read from the settings because the signal passes on only the previous
  // one.
  if (m_settings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In)) return;
  // A logout while the network side is stopped says nothing about the punches and leaves the watch
  // running.
  if (m_onlineState() == OnlineState_Stopped) return;
  boost::signals2::connection login;
  {
    std::lock_guard lock(m_mutex);
    // If two changes get this far at once, the first clears the flag and the second leaves here,
    // so one watch lowers the limit at most once.
    if (!m_started) return;  // stopped or expired meanwhile
    m_started = false;
    login = m_login.release();
  }
  login.disconnect();
  DecreaseMaxUdpPunches();
}

void UdpFirewallConsiderationBase::DecreaseMaxUdpPunches() {
  if (!m_settings) return;
  const std::uint32_t current = ReadMaxPunches(*m_settings);
  // A limit of 2 stays 2, while 4 becomes 3, and so does a stored -1, which reads as the largest
  // value.
  const std::uint32_t lowered = current < 4 ? current : 3;
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"Decrease max UDP punches to %1%") % lowered, 200);
  }
  WriteMaxPunches(*m_settings, lowered);
}

void UdpFirewallConsiderationBase::CheckGateways() {
  const std::vector<oxhelper::MACaddress> macs = GetGatewayMacAddresses(GetDefaultGateways());
  for (const oxhelper::MACaddress& mac : macs) {
    for (const KnownGateway& row : kKnownGateways) {
      const auto& bytes = mac.GetBytes();
      if (!std::equal(row.prefix.begin(), row.prefix.end(), bytes.begin())) continue;
      // The setting is read again for each match, so a second known gateway sees what the first
      // one wrote: 10 becomes 4, and the next match only logs. A limit already at 4 or below is
      // never raised.
      if (row.maxPunches < ReadMaxPunches(*m_settings)) {
        if (oxhelper::GetLogLevel() <= 100) {
          oxhelper::LogFormatted(
              boost::wformat(L"Found %1%, reducing max udp punches to %2%") % row.name % row.maxPunches, 100);
        }
        WriteMaxPunches(*m_settings, row.maxPunches);
      } else if (oxhelper::GetLogLevel() <= 100) {
        oxhelper::LogFormatted(boost::wformat(L"Found %1%") % row.name, 100);
      }
    }
  }
}

}  // namespace oxnetwork

/*
 * Turns the network side's state into lines of text for a person. ReadDeviceState takes a snapshot
 * from the settings and the online state, and DeviceStatusLines compares snapshots over time and
 * returns the lines that are due. DescribeKeepAliveRetry words a retry, and Retry puts such a text
 * after the connection it belongs to. Observe and Retry share the shown and the pending
 * connection, so a connecting line printed by one is not repeated by the other.
 */
#include "app/DeviceStatus.h"

#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "network/startup/NetworkStartup.h"

namespace oxapplication {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
using Cause = oxnetwork::KeepAliveRetry::Cause;

const char* ConnectionName(DeviceConnection connection) {
  switch (connection) {
    case DeviceConnection::Online: return "online";
    case DeviceConnection::Offline: return "offline";
    case DeviceConnection::Connecting: return "connecting";
    case DeviceConnection::Unknown: break;
  }
  return "";
}

std::string MasterUnreachable(const std::string& master) {
  return master.empty() ? "the master cannot be reached" : "the master at " + master + " cannot be reached";
}

std::string ServerOf(const oxnetwork::KeepAliveRetry& retry) {
  return oxhelper::WStringToString(retry.host) + ":" + std::to_string(retry.port);
}

// Why the keep-alive client tries again (the statuses are the client's reading of the answers).
std::string RetryReason(const oxnetwork::KeepAliveRetry& retry, const std::string& master) {
  switch (retry.cause) {
    // Status numbers are read per cause: 3 is a blocked ID in a login answer, but a refused
    // identification in a registration answer.
    case Cause::LoginAnswer:
      switch (retry.status) {
        case 3: return "the master blocks this ID";
        case 4:
        case 5:
        case 6: return "the master refused the device's identification";
        case 7:
        case 9: return MasterUnreachable(master);
        case 8: return "the master reports a database error";
        case 10: return "the master has no keep-alive server for the device";
        case 11: return "the master answered the login with an error";
        default:
          return "the master's answer to the login is not understood (status " + std::to_string(retry.status) + ")";
      }
    case Cause::RegisterAnswer:
      switch (retry.status) {
        case 3:
        case 4:
        case 5: return "the master refused the device's identification";
        case 6: return MasterUnreachable(master);
        case 7: return "the master refused the registration";
        default:
          return "the master's answer to the registration is not understood (status " + std::to_string(retry.status) +
                 ")";
      }
    case Cause::ConnectFailed: return "the keep-alive server " + ServerOf(retry) + " cannot be reached";
    case Cause::ConnectionEnded: return "the connection to the keep-alive server " + ServerOf(retry) + " ended";
    case Cause::Unknown: break;
  }
  return "the connection failed";
}

}  // namespace

DeviceState ReadDeviceState(const oxhelper::ISettings& settings) {
  DeviceState state;
  state.id = static_cast<std::uint32_t>(settings.GetInt(GK::ClientID));
  const oxnetwork::EOnlineState network = oxnetwork::GetOnlineState();
  // The ID is filled in before this return, so a state read before the start or after the stop
  // still carries it, with the connection Unknown.
  if (network == oxnetwork::OnlineState_NotStarted || network == oxnetwork::OnlineState_Stopped) return state;
  if (settings.GetBool(CK::Is_Logged_In)) {
    state.connection = DeviceConnection::Online;
  } else if (!settings.GetBool(CK::NetworkAvail) || network == oxnetwork::OnlineState_Offline) {
    state.connection = DeviceConnection::Offline;
  } else {
    state.connection = DeviceConnection::Connecting;
  }
  return state;
}

std::string DescribeKeepAliveRetry(const oxnetwork::KeepAliveRetry& retry, const std::string& master,
                                   const std::tm& at) {
  char time[16];
  // strftime returns 0 and leaves the buffer's contents undefined when the text does not fit, so
  // it is emptied then; HH:MM:SS needs 9 of the 16 bytes.
  if (std::strftime(time, sizeof time, "%H:%M:%S", &at) == 0) time[0] = '\0';
  return RetryReason(retry, master) + "; trying again in " + std::to_string(retry.seconds) + " s, at " + time;
}

std::vector<std::string> DeviceStatusLines::Observe(const DeviceState& state, Clock::time_point now) {
  std::vector<std::string> lines;
  // An ID of 0 leaves m_shownId alone, so the same ID coming back prints no second line.
  if (state.id != 0 && state.id != m_shownId) {
    m_shownId = state.id;
    lines.push_back("ID " + FormatDeviceId(state.id));
  }
  // Each change restarts the wait. Offline read at 0 ms and Connecting from 100 ms on gives no
  // offline line, and "connecting" at the first read at 400 ms or later.
  if (state.connection != m_pending) {
    m_pending = state.connection;
    m_pendingSince = now;
  }
  // A connection that returns to the shown one before the other settled prints nothing. Unknown is
  // not printed and leaves m_shown as it was.
  if (m_pending != m_shown && m_pending != DeviceConnection::Unknown && now - m_pendingSince >= kSettleTime) {
    m_shown = m_pending;
    lines.emplace_back(ConnectionName(m_shown));
  }
  return lines;
}

std::vector<std::string> DeviceStatusLines::Retry(const std::string& text) {
  std::vector<std::string> lines;
  // A retry does not wait for kSettleTime. Setting m_shown here keeps the next Observe from
  // printing "connecting" again; with another connection pending, just the text is returned.
  if (m_pending == DeviceConnection::Connecting && m_shown != DeviceConnection::Connecting) {
    m_shown = DeviceConnection::Connecting;
    lines.emplace_back(ConnectionName(m_shown));
  }
  lines.push_back(text);
  return lines;
}

}  // namespace oxapplication

/*
 * Turns the command that announces an incoming connection into a ready login and starts its
 * thread. ConnectionIncoming checks the partner's address, fills the connection parameters and the
 * incoming data, makes the socket, lets ReadLoginParameters take its share, registers the login
 * and only then starts the thread. A false return means that the thread was not started.
 * BuildCommonSessionInformation separately prepares the device's own description from settings,
 * language and platform.
 */
#include "authentication/LoginServerBase.h"

#include <boost/asio/ip/address.hpp>
#include <boost/format.hpp>

#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "platform/Locale.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/LoginManager.h"

namespace oxshared {
namespace {

std::wstring WidenAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Each character cut to its low eight bits.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  narrow.reserve(text.size());
  // The cast keeps the value modulo 256: 0x141 becomes 0x41, the letter A.
  for (wchar_t c : text) narrow.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  return narrow;
}

}  // namespace

bool LoginServerBase::ConnectionIncoming(const std::shared_ptr<oxhelper::BCommand>& command, std::int32_t sessionId) {
  if (!command) return false;
  const oxhelper::BCommand& in = *command;
  m_participantLogin = in.GetParamBool(14).second;

  // The partner's address of a direct local-network connection.
  bool direct = false;
  // The presence of parameter 23 alone makes the connection direct; without it the partner address
  // is not set here.
  if (in.HasParam(23)) {
    const std::string address = in.GetParamStringA(23).second;
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (ec) {
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogFormatted(boost::wformat(L"LoginServerBase::ConnectionIncoming: partner address %1% unreadable: %2%") %
                                   WidenAscii(address) % WidenAscii(ec.message()),
                               300);
      }
      // Only a classic login with a nonzero session ID tells the network side. Either way the
      // method ends here, before the connection parameters, the socket and the registry are
      // touched.
      if (IsClassicLogin() && sessionId != 0) {
        oxhelper::BCommand end(4);
        end.SetCommandClass(2);
        end.AddParamInt(252, sessionId);
        end.AddParamBool(2, true);
        end.AddParamInt(6, 1);
        SendToNetworkSide(end);
      }
      return false;
    }
    direct = true;
    m_incoming.partnerAddress = WidenAscii(address);
  }

  m_incoming.connectionKind = in.GetParamInt(27).second;
  // Null when the owner is gone or does not implement the interface; the parameters are then made
  // without an owner.
  std::shared_ptr<IConnectParamOwner> paramOwner = std::dynamic_pointer_cast<IConnectParamOwner>(m_owner.lock());
  m_connectParam = paramOwner ? CConnectParam::Create(paramOwner, m_incoming.connectionKind, false) : nullptr;
  // Also taken when the owner's Create gives nothing, since the setters below use m_connectParam
  // unchecked.
  if (!m_connectParam) {
    m_connectParam = CConnectParam::CreateWithPartner(L"", 0, nullptr, m_incoming.connectionKind);
    m_connectParam->SetIsClient(false);
  }
  // Has to be set before AddLogin, which reads the session ID from these parameters; otherwise the
  // login would be registered under another ID.
  m_connectParam->SetSessionID(sessionId);
  m_connectParam->SetPartnerClientID(in.GetParamUInt(1).second);
  m_connectParam->SetDirectConnection(direct);

  oxhelper::IBuddy::tSmartAccess access{};
  access.access = in.GetParamInt(2).second;
  access.accountId = in.GetParamUInt(3).second;
  access.targetBuddyId = in.GetParamUInt(4).second;
  // The text is cut to one byte per character, so only characters up to 0xFF keep their value.
  access.passwordHash = Narrow(in.GetParamString(5).second);
  access.sessionId = in.GetParamUInt(6).second;
  access.text = in.GetParamString(7).second;
  m_connectParam->SetSmartAccess(access);

  // Asked for by presence, not by value: a parameter 9 of 0 still sets the identifier, while a
  // missing one leaves it alone.
  if (in.HasParam(9)) {
    m_incoming.meeting = oxhelper::MeetingIdentifier(in.GetParamInt(9).second);
    m_connectParam->SetSessionIdentifier(m_incoming.meeting);
  }
  m_incoming.meetingPassword = in.GetParamString(10).second;
  m_incoming.text25 = in.GetParamString(25).second;
  m_incoming.handBackValue = in.GetParamUInt(11).second;
  m_incoming.participantHandBack = in.GetParamInt(12).second;
  m_incoming.text15 = in.GetParamString(15).second;
  m_incoming.connectionWarningMask = in.GetParamInt(22).second;
  m_incoming.instantSupportSessionId = in.GetParamUInt(19).second;
  m_incoming.supportSessionNumber = in.GetParamUInt(18).second;
  m_incoming.statisticsSessionValue = in.GetParamInt(24).second;
  m_incoming.text26 = in.GetParamString(26).second;

  // An empty maker is allowed and leaves the login without a socket.
  m_socket = m_collaborators.socketMaker ? m_collaborators.socketMaker(sessionId) : nullptr;
  // Runs before registration and thread start, so that what it reads is in place when the thread
  // begins.
  ReadLoginParameters(in);
  // Registered before its thread starts: a login that ends at once takes
  // itself out again, and never stays behind in the registry. One that the
  // registry refuses (stopped, or a login of the session runs) is cancelled
  // at once and never runs.
  if (m_registry && !m_registry->AddLogin(m_self.lock())) {
    // Reached as well when m_self yields nothing, because AddLogin refuses an empty login. Without
    // a registry this check is skipped and the login starts unregistered.
    Cancel();
    return false;
  }
  // Kept last, so the thread finds the fields filled above already written.
  StartThread();
  return true;
}

// Works without client settings too: parameter 1 is then an empty text and parameter 7 is 0, so
// the set of parameters stays the same.
oxhelper::BCommand LoginServerBase::BuildCommonSessionInformation() const {
  const auto& settings = m_collaborators.clientSettings;
  oxhelper::BCommand own(login::kTypeSessionInformation);
  own.AddParamString(1, settings ? settings->GetString(oxhelper::GlobalSettingsKeys::Version) : std::wstring());
  own.AddParamBool(9, true);
  const std::vector<std::string> languages = oxplatform::PreferredLanguages();
  // Only the first preferred language is sent: a list of "de" and "fr" gives "de", an empty list
  // "en".
  const std::string language = languages.empty() ? std::string("en") : languages.front();
  own.AddParamString(3, std::wstring(language.begin(), language.end()));
  own.AddParamInt(7, settings ? settings->GetInt(oxclientbase::ClientSettingsKeys::ClientIdOfSession) : 0);
  own.AddParamBool(13, true);
  own.AddParamBool(20, true);
  own.AddParamBool(30, true);
  own.AddParamInt(15, static_cast<std::int32_t>(oxhelper::GetPlatformType()));
  own.AddParamInt(16, static_cast<std::int32_t>(oxhelper::GetIOSVersion()));
  return own;
}

// Adds nothing by itself, as ConnectionIncoming has already read the common parameters when it
// calls this.
void LoginServerBase::ReadLoginParameters(const oxhelper::BCommand& /*command*/) {}

}  // namespace oxshared

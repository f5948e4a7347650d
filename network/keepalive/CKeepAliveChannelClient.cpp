/*
 * Forwards keep-alive commands to the session the keep-alive client has at the moment of the send.
 * No session is stored here: each send looks it up through one helper, and without one the
 * commands are dropped, not queued.
 */
#include "network/keepalive/CKeepAliveChannelClient.h"

#include "core/runtime/Logging.h"
#include "network/keepalive/IKeepAliveClient.h"

#include <memory>
#include <utility>

namespace Oxbrindle_ClientFunctions {
namespace {

// The keep-alive client's session, or a level-400 line naming the operation.
std::shared_ptr<oxasiolib::KeepAliveSession> ChannelClientSession(const wchar_t* operation) {
  std::shared_ptr<oxasiolib::KeepAliveSession> session = oxnetwork::GetKeepAliveClientSession();
  // The level is tested first so that the text is not put together when it would not be logged.
  if (!session && oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogText(std::wstring(L"CKeepAliveChannelClient::") + operation + L": Oxbrindle is offline", 400);
  }
  return session;
}

}  // namespace

CKeepAliveChannelClient::~CKeepAliveChannelClient() = default;

void CKeepAliveChannelClient::SendCommand(const oxhelper::CCommand& command, bool keepOverReconnect) {
  if (auto session = ChannelClientSession(L"SendCommand")) session->SendCommand(command, keepOverReconnect);
}

void CKeepAliveChannelClient::SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect) {
  if (auto session = ChannelClientSession(L"SendCommands")) session->SendCommands(commands, keepOverReconnect);
}

void CKeepAliveChannelClient::SendCommand(oxhelper::CCommand&& command, bool keepOverReconnect) {
  // The move happens only inside the branch, so without a session the caller's command is left as
  // it was.
  if (auto session = ChannelClientSession(L"SendCommand")) session->SendCommand(std::move(command), keepOverReconnect);
}

void CKeepAliveChannelClient::SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect) {
  // Returning before the lookup also keeps an empty list from causing the offline line.
  if (commands.empty()) return;
  if (auto session = ChannelClientSession(L"SendCommands")) session->SendCommands(std::move(commands), keepOverReconnect);
}

void CKeepAliveChannelClient::Create() { oxasiolib::CKeepAliveChannel::SetChannel(std::make_shared<CKeepAliveChannelClient>()); }

void CKeepAliveChannelClient::Release() { oxasiolib::CKeepAliveChannel::SetChannel(nullptr); }

}  // namespace Oxbrindle_ClientFunctions

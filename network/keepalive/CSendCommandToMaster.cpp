/*
 * Turns a buddy command into carrier commands and queues them on the keep-alive client's session.
 * A send stamps the command with an id, takes the current encryption object and a copy of the
 * buddy session key, cuts the command and passes the pieces on. The key is process-wide state
 * behind a mutex, so a change affects only sends that have not yet read it.
 */
#include "network/keepalive/CSendCommandToMaster.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/CEncryption.h"
#include "network/keepalive/IKeepAliveClient.h"
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

#include <boost/format.hpp>

#include <mutex>
#include <vector>

namespace oxnetwork {
namespace {

std::mutex g_buddySessionKeyMutex;
std::optional<oxhelper::SessionKey> g_buddySessionKey;

void LogSendToMaster(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

}  // namespace

// An empty optional clears the key; later sends then pass null to the cutting.
void CSendCommandToMaster::SetBuddySessionKey(const std::optional<oxhelper::SessionKey>& key) {
  std::lock_guard lock(g_buddySessionKeyMutex);
  g_buddySessionKey = key;
}

std::optional<oxhelper::SessionKey> CSendCommandToMaster::GetBuddySessionKey() {
  std::lock_guard lock(g_buddySessionKeyMutex);
  return g_buddySessionKey;
}

// With session 700 on machine 500 the header is made from (1, 700, 500); when both are 500, from
// (0, 500, 0).
oxhelper::RoutingHeader CSendCommandToMaster::MakeRoutingHeader(std::uint32_t sessionWendrakeId,
                                                                 std::uint32_t ownWendrakeId) {
  const bool onBehalf = sessionWendrakeId != ownWendrakeId;
  return oxhelper::RoutingHeader::Make(onBehalf ? 1 : 0, sessionWendrakeId, onBehalf ? ownWendrakeId : 0);
}

std::int32_t CSendCommandToMaster::SendBCommandToMaster(oxhelper::BCommand& command,
                                                        std::uint32_t sessionWendrakeId) {
  LogSendToMaster(boost::wformat(L"CSendCommandToMaster::SendBCommandToMaster: %1%") % command.ToString(), 100);
  const std::uint32_t own = oxhelper::GetOwnWendrakeID();
  if (own == 0 || sessionWendrakeId == 0) {
    LogSendToMaster(boost::wformat(L"SendBCommandToMaster: machine Wendrake ID = %1%, session Wendrake ID = %2%") %
                        own % sessionWendrakeId,
                    400);
    return 0;
  }
  // Parameter 255 carries the command id: one set by the caller is kept, otherwise the next id is
  // added to the caller's own command object.
  auto [found, commandId] = command.GetParamInt(255);
  if (found == 0) {
    commandId = static_cast<std::int32_t>(oxhelper::NextCommandId());
    command.AddParamInt(255, commandId);
  }

  const std::shared_ptr<oxhelper::CEncryption> encryption =
      oxasiolib::CProcessCommandHandlerMasterConnect::GetEncryption();
  // This local copy must outlive the cutting, which gets a raw pointer into it.
  const std::optional<oxhelper::SessionKey> sessionKey = GetBuddySessionKey();
  std::vector<oxhelper::CCommand> commands;
  try {
    if (!oxhelper::BCommandToCCommands(commands, command, MakeRoutingHeader(sessionWendrakeId, own),
                                       encryption.get(), sessionKey ? &*sessionKey : nullptr,
                                       oxhelper::BCommandCutting::kBuddyType)) {
      return 0;  // the cutting logged why
    }
  } catch (const oxhelper::CException& e) {
    oxhelper::LogException(L"CSendCommandToMaster::SendBCommandToMaster", e);
    return 0;
  }
  if (std::shared_ptr<oxasiolib::KeepAliveSession> session = GetKeepAliveClientSession()) {
    session->SendCommands(std::move(commands), true);
  }
  // Returned even without a session, so the id does not prove that anything was sent.
  return commandId;
}

}  // namespace oxnetwork

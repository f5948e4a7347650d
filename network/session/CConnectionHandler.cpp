/*
 * Gives session objects null-tolerant access to their connection parameters and sets up the
 * participant manager found through them. StartParticipantManager works out the own participant
 * identifier, hands it to the manager, starts synchronisation and, for meetings, passes the
 * options preset.
 */
#include "network/session/CConnectionHandler.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"

#include <utility>

namespace oxshared {
namespace {

constexpr std::uint32_t kOptionPresetA = 1u << 3;
constexpr std::uint32_t kOptionPresetB = 1u << 4;

// The cast to a signed number can make a high IPv4 address negative, so callers may compare the
// result with 0 but not test its sign. 0 stands for a number that is not available.
std::int32_t OwnClientNumber(const CConnectParam& param) {
  if (param.IsDirectConnection()) return static_cast<std::int32_t>(oxhelper::SelectLocalAddress());
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  return settings ? static_cast<std::int32_t>(settings->GetUInt(L"ClientIdOfSession")) : 0;
}

}  // namespace

CConnectionHandler::CConnectionHandler(std::shared_ptr<CConnectParam> connectParam)
    : m_connectParam(std::move(connectParam)) {}

CConnectionHandler::~CConnectionHandler() = default;

std::int32_t CConnectionHandler::GetSessionID() const { return m_connectParam ? m_connectParam->GetSessionID() : 0; }

oxhelper::ParticipantIdentifier CConnectionHandler::GetMyParticipantIdentifier() const {
  const std::shared_ptr<ICommonParticipantManager> manager = GetParticipantManager();
  return manager ? manager->GetMyParticipantIdentifier() : oxhelper::ParticipantIdentifier();
}

std::shared_ptr<ICommonParticipantManager> CConnectionHandler::GetParticipantManager() const {
  return m_connectParam ? m_connectParam->GetParticipantManager() : nullptr;
}

void CConnectionHandler::StartParticipantManager() {
  const std::shared_ptr<ICommonParticipantManager> manager = GetParticipantManager();
  if (!manager) {
    oxhelper::LogText(L"CConnectionHandler::StartParticipantManager: no participant manager", 300);
    return;
  }
  // The dereference needs no test of its own: GetParticipantManager returns a manager only when
  // m_connectParam is set, and that pointer is const.
  const CConnectParam& param = *m_connectParam;
  const std::int32_t clientNumber = OwnClientNumber(param);
  if (clientNumber == 0) {
    // Only logged; the start goes on with client number 0.
    oxhelper::LogText(L"CConnectionHandler::StartParticipantManager: own Wendrake ID not available", 300);
  }
  const std::int32_t sessionId = param.GetSessionID();
  manager->SetMyParticipantIdentifier(oxhelper::ParticipantIdentifier(sessionId, clientNumber));
  manager->StartFullSynchronisation(sessionId);
  if (param.GetConnectionType() == CConnectParam::kTypeMeeting) {
    const std::uint32_t flags = param.GetOptionFlags();
    const std::int32_t kind = param.GetConnectionKind();
    // Flag and kind are alternatives for each preset: flags 0x08 with kind 0 gives (true, false),
    // flags 0 with kind 4 gives (false, true).
    manager->SetMeetingOptionsPreset((flags & kOptionPresetA) != 0 || kind == 3, (flags & kOptionPresetB) != 0 || kind == 4);
  }
}

}  // namespace oxshared

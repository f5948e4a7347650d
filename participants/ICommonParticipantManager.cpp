#include "participants/ICommonParticipantManager.h"

#include "core/runtime/Logging.h"
#include "participants/CParticipantManager.h"

#include <boost/format.hpp>

#include <utility>

namespace oxshared {

ICommonParticipantManager::~ICommonParticipantManager() = default;

std::shared_ptr<ICommonParticipantManager> CreateCommonParticipantManager(
    std::int32_t connectionKind, const std::weak_ptr<IParticipantManagerOwner>& owner,
    std::shared_ptr<INetworkSideChannel> channel) {
  if (connectionKind >= 2 && connectionKind <= 4) {
    oxhelper::LogFormatted(boost::wformat(L"CreateCommonParticipantManager: no participant manager for connection "
                                          L"kind %1% (meetings of that generation are not supported)") %
                               connectionKind,
                           300);
    return nullptr;
  }
  return std::make_shared<CParticipantManager>(owner, std::move(channel));
}

}  // namespace oxshared

/*
 * Chooses and builds the participant manager of a new session by its connection kind. Kinds 2 to 4
 * go to a maker function registered at run time, the others get a CParticipantManager built here.
 * That maker is process-wide state behind one mutex, and it has to be registered before a session
 * of those kinds is created, or the factory returns null.
 */
#include "participants/ICommonParticipantManager.h"

#include "core/runtime/Logging.h"
#include "participants/CParticipantManager.h"

#include <boost/format.hpp>

#include <mutex>
#include <utility>

namespace oxshared {
namespace {

std::mutex& MakerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read or replaced only while MakerMutex is held. As a function-local static it is constructed on
// first use, so registration does not depend on static initialisation order.
MeetingGenerationManagerMaker& Maker() {
  static MeetingGenerationManagerMaker maker;
  return maker;
}

}  // namespace

ICommonParticipantManager::~ICommonParticipantManager() = default;

void SetMeetingGenerationManagerMaker(MeetingGenerationManagerMaker maker) {
  std::lock_guard lock(MakerMutex());
  Maker() = std::move(maker);
}

std::shared_ptr<ICommonParticipantManager> CreateCommonParticipantManager(
    std::int32_t connectionKind, const std::weak_ptr<IParticipantManagerOwner>& owner,
    std::shared_ptr<INetworkSideChannel> channel) {
  if (connectionKind >= 2 && connectionKind <= 4) {
    MeetingGenerationManagerMaker maker;
    {
      // Only the copy is made under the lock. The maker runs after the release, so it may itself
      // call into these functions without deadlocking on the non-recursive mutex.
      std::lock_guard lock(MakerMutex());
      maker = Maker();
    }
    if (maker) {
      std::shared_ptr<ICommonParticipantManager> manager = maker(owner, std::move(channel));
      // Kind 2 passes (false, false), kind 3 (true, false) and kind 4 (false, true). A null result
      // of the maker is returned as it is, without the log line below.
      if (manager) manager->SetMeetingOptionsPreset(connectionKind == 3, connectionKind == 4);
      return manager;
    }
    oxhelper::LogFormatted(boost::wformat(L"CreateCommonParticipantManager: no participant manager for connection "
                                          L"kind %1% (meetings of that generation are not supported)") %
                               connectionKind,
                           300);
    return nullptr;
  }
  return std::make_shared<CParticipantManager>(owner, std::move(channel));
}

}  // namespace oxshared

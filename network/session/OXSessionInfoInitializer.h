#pragma once
// Makes, initialises and shuts down the members of a session record. A fresh
// initializer is made for each use; it holds no state.
//
// Creation fills the slots in the creation order, initialising and shutting
// down walk the members in the pass order (OXSessionInformation::
// MembersInPassOrder); the two orders differ. A member constructor that
// throws leaves the members made before it in place.

#include <functional>
#include <memory>

namespace oxnetwork {

class OXSessionInformation;

class OXSessionInfoInitializer {
 public:
  OXSessionInfoInitializer() = default;
  OXSessionInfoInitializer(const OXSessionInfoInitializer&) = delete;
  OXSessionInfoInitializer& operator=(const OXSessionInfoInitializer&) = delete;
  virtual ~OXSessionInfoInitializer() = default;

  // Makes every member whose slot is still empty; the participant manager
  // only without the no-participant-manager flag.
  virtual void CreateMembers(OXSessionInformation& session, bool noParticipantManager);
  virtual void InitializeMembers(OXSessionInformation& session);
  virtual void ShutdownMembers(OXSessionInformation& session);
};

// This platform's initializer: the session control and the session
// statistics of the platform are made first, replacing what those slots held.
class OXSessionInfoInitializeriOS : public OXSessionInfoInitializer {
 public:
  void CreateMembers(OXSessionInformation& session, bool noParticipantManager) override;
};

using SessionInitializerFactory = std::function<std::unique_ptr<OXSessionInfoInitializer>()>;

}  // namespace oxnetwork

#pragma once
// The session endpoint of the supported side (this device), as an incoming
// session's entry hands it out: its session information, its access-controls
// feature, its optional parts (empty in this program) and the endpoint
// itself.

#include <memory>

#include "app/sessions/ISessionManager.h"

namespace oxbasesession {

class ISessionEndpoint;
class ISessionFeatureAccessControlsServer;
class ISessionInformationServer;

class ISessionEndpointServer : public oxsessionmanagement::IIncomingSession {
 public:
  using Part = std::shared_ptr<void>;

  ~ISessionEndpointServer() override = default;

  virtual std::shared_ptr<ISessionInformationServer> GetSessionInformationObject() const = 0;
  virtual Part GetReceiveWatcher() const = 0;
  virtual Part GetEndpointPartC() const = 0;
  virtual Part GetDisplayComponent() const = 0;
  virtual std::shared_ptr<ISessionFeatureAccessControlsServer> GetAccessControlsFeature() const = 0;
  virtual Part GetEndpointPartF() const = 0;
  virtual Part GetEndpointPartG() const = 0;
  virtual Part GetEndpointPartH() const = 0;
  // This endpoint; empty once it is no longer owned by a shared pointer.
  virtual std::shared_ptr<ISessionEndpoint> GetSessionEndpoint() = 0;
  virtual void SetLinkedObject(const std::weak_ptr<void>& object) = 0;
};

}  // namespace oxbasesession

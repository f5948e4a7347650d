#pragma once
// A running login as the login registry knows it: the connection parameters
// of its session, and its cancellation.

#include <memory>

namespace oxshared {

class CConnectParam;

class ILoginRegistryEntry {
 public:
  virtual ~ILoginRegistryEntry() = default;

  virtual std::shared_ptr<CConnectParam> GetConnectParam() const = 0;
  // Ends the login; it may remove itself from the registry meanwhile.
  virtual void Cancel() = 0;
};

}  // namespace oxshared

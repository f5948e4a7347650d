#pragma once
// The device-management (control centre) channel as the login asks it: the
// rights of a management ID and its public key, each answered through a
// callback, possibly later and on the command channel's thread. The
// process-wide instance is empty until the control centre is built; callers
// take a copy of the pointer and treat an empty one as "no control centre".

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxencrypt {
class CryptoKey;
}

namespace oxclientbase::DeviceManagement {

class ControlCenterImplementationInterface {
 public:
  using RightsCallback = std::function<void(std::uint32_t rights)>;
  // An empty key when none is known.
  using PublicKeyCallback = std::function<void(std::shared_ptr<oxencrypt::CryptoKey> key)>;

  virtual ~ControlCenterImplementationInterface() = default;

  // False when the request could not be sent; the callback is then never called.
  virtual bool RequestRights(const boost::uuids::uuid& managementID, RightsCallback callback) = 0;
  virtual bool RequestPublicKey(const boost::uuids::uuid& managementID, PublicKeyCallback callback) = 0;

  static std::shared_ptr<ControlCenterImplementationInterface> GetInstance();
  // Replaces the instance (empty to remove it).
  static void SetInstance(std::shared_ptr<ControlCenterImplementationInterface> instance);
};

}  // namespace oxclientbase::DeviceManagement

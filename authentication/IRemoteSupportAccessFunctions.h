#pragma once
// What a login of an incoming remote-support connection asks about the
// modules this device offers, so that a partner that needs modules the device
// cannot serve is refused before the session exists. Module types are
// signed 32-bit numbers of the module-type table.

#include <cstdint>
#include <vector>

namespace oxshared {

class IRemoteSupportAccessFunctions {
 public:
  virtual ~IRemoteSupportAccessFunctions() = default;
  // Fills the list with the module types this device supports.
  virtual void GetSupportedModules(std::vector<std::int32_t>& modules) const = 0;
  // True when the required module types are served by the supported ones.
  virtual bool HasCommonModule(const std::vector<std::int32_t>& required,
                               const std::vector<std::int32_t>& supported) const = 0;
};

}  // namespace oxshared

#pragma once
// The maker of module servers: given a module type, the feature flags agreed
// for it and the creating manager, it makes the module that serves the type,
// or nothing for a type it does not know. The GUI side implements it, so that
// the portable session code makes platform modules without knowing them.

#include <cstdint>
#include <memory>

namespace oxremotesupport {

class RSModule;
class RSModuleManager_Base;

class IRSModuleFactory {
 public:
  virtual ~IRSModuleFactory() = default;

  // Flags A are the low word of the module's 64-bit feature flags, B the high word.
  virtual std::shared_ptr<RSModule> CreateModule(std::int32_t moduleType, std::uint32_t flagsA, std::uint32_t flagsB,
                                                 const std::shared_ptr<RSModuleManager_Base>& manager) = 0;
};

}  // namespace oxremotesupport

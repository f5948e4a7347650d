#pragma once
// The common base of the modules that negotiate provided features with the
// partner: a module like any other, built from the same four values.

#include <cstdint>
#include <memory>

#include "remotesupport/RSModule.h"

namespace oxremotesupport {

class CProvidedFeatureModuleBase : public RSModule {
 public:
  CProvidedFeatureModuleBase(std::int32_t moduleType, std::uint32_t supportedFlagsA, std::uint32_t supportedFlagsB,
                             std::weak_ptr<RSModuleManager_Base> moduleManager)
      : RSModule(moduleType, supportedFlagsA, supportedFlagsB, std::move(moduleManager)) {}
  ~CProvidedFeatureModuleBase() override = 0;
};

inline CProvidedFeatureModuleBase::~CProvidedFeatureModuleBase() = default;

}  // namespace oxremotesupport

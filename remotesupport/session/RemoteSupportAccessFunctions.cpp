/*
 * Answers the login's module questions by passing each one to the functions of the offered-module
 * configuration. No result is kept between calls, so two calls may differ if the configuration
 * changes in between.
 */
#include "remotesupport/session/RemoteSupportAccessFunctions.h"

#include "remotesupport/configuration/OfferedModuleTypes.h"

namespace oxremotesupportsession {

void RemoteSupportAccessFunctions::GetSupportedModules(std::vector<std::int32_t>& modules) const {
  // The assignment replaces whatever the caller's vector held; nothing is appended to it.
  modules = oxremotesupport::GetOfferedModuleTypes();
}

std::vector<std::int32_t> RemoteSupportAccessFunctions::GetModulesNeedingConfirmation() const {
  return oxremotesupport::GetRequiredModuleTypes();
}

bool RemoteSupportAccessFunctions::HasCommonModule(const std::vector<std::int32_t>& required,
                                                   const std::vector<std::int32_t>& supported) const {
  return oxremotesupport::ContainsAnyModuleType(required, supported);
}

}  // namespace oxremotesupportsession

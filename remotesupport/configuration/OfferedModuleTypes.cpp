/*
 * Decides from the edition's switches which module types are offered and which are required, and
 * tests whether two type lists overlap. Each list is built anew on every call and nothing is
 * stored.
 */
#include "remotesupport/configuration/OfferedModuleTypes.h"

#include <algorithm>

#include "core/runtime/EditionFeatures.h"

namespace oxremotesupport {

namespace {

// Fills the place of type 9 in the table below; without it, the types from 10 on would each move
// down by one.
bool Never() { return false; }

}  // namespace

ModuleTypeList GetOfferedModuleTypes() {
  // In type order, so that the list is ascending.
  static constexpr bool (*const kSwitches[])() = {
      &oxhelper::EditionHasModuleType1,
      &oxhelper::EditionHasFileTransferModule,
      &oxhelper::EditionHasChatModule,
      &oxhelper::EditionHasClipboardModule,
      &oxhelper::EditionHasMonitorModule,
      &oxhelper::EditionHasWifiConfigurationModule,
      &oxhelper::EditionHasEmailConfigurationModule,
      &oxhelper::EditionHasExchangeConfigurationModule,
      &Never,
      &oxhelper::EditionHasProcessModule,
      &oxhelper::EditionHasModuleType11,
      &oxhelper::EditionHasScreenshotModule,
      &oxhelper::EditionHasNudgeModule,
      &oxhelper::EditionHasPushURLModule,
      &oxhelper::EditionHasMobileConfigurationModule,
      &oxhelper::EditionHasClientModuleType16,
  };
  ModuleTypeList offered;
  std::int32_t type = 1;
  for (const auto& holds : kSwitches) {
    if (holds()) offered.push_back(type);
    // Counted up for switched-off entries too, because a type is its place in the table: the first
    // entry is 1, the last 16.
    ++type;
  }
  return offered;
}

ModuleTypeList GetRequiredModuleTypes() {
  if (oxhelper::IsEditionSingleVersionAppIos() && oxhelper::EditionHasModuleType1()) return {1};
  return {};
}

bool ContainsAnyModuleType(const ModuleTypeList& a, const ModuleTypeList& b) {
  // [1, 15] and [6, 15] meet in 15. An empty list on either side gives false.
  return std::any_of(a.begin(), a.end(),
                     [&b](std::int32_t type) { return std::find(b.begin(), b.end(), type) != b.end(); });
}

}  // namespace oxremotesupport

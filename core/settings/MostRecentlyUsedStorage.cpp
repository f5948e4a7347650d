/*
 * Passes the list straight through the shared settings facade, so while no resolver knows the key,
 * loading gives nil and saving does nothing.
 */
#include "core/settings/MostRecentlyUsedStorage.h"

#include "core/settings/OXUserDefaults.h"

namespace {
constexpr const char* kMRUKey = "MRU";
}

oxplatform::Object MostRecentlyUsedStorage::loadMRU() const {
  return OXUserDefaults::oxUserDefaults()->objectForKey(kMRUKey);
}

void MostRecentlyUsedStorage::saveMRU(const oxplatform::Object& list) const {
  OXUserDefaults::oxUserDefaults()->setObjectForKey(list, kMRUKey);
}

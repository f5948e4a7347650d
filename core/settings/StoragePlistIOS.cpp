/*
 * Binds the plist storage to one fixed domain for the current user and host; reading, writing and
 * migration are all inherited from StoragePlistBase.
 */
#include "core/settings/StoragePlistIOS.h"

#include "platform/Preferences.h"

namespace oxhelper {

const char* const StoragePlistIOS::kApplicationIdentifier = "com.oxbrindle.remotesupport";

std::string StoragePlistIOS::DomainIdentifier() { return std::string(kApplicationIdentifier) + ".Settings"; }

StoragePlistIOS::StoragePlistIOS()
    : StoragePlistBase(DomainIdentifier(), oxplatform::kPreferencesCurrentUser, oxplatform::kPreferencesCurrentHost) {}

StoragePlistIOS::~StoragePlistIOS() = default;

}  // namespace oxhelper

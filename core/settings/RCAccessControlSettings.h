#pragma once
// The access-control profiles of the two sides as the client settings hold
// them: Load and LoadCustom read the process-wide client settings (or a given
// settings object) through the callback readers of the base class. The
// readers, the store operations and the writers of the base are reachable
// through this class as well.
//
// Without a settings object the answer is DenyAccess: a missing configuration
// never opens the device.

#include <cstdint>
#include <memory>

#include "authentication/records/RCAccessControl.h"
#include "authentication/records/RCAccessControlSettingsBase.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {

class RCAccessControlSettings : public RCAccessControlSettingsBase {
 public:
  // The side's profile (side Client 0 or Server 1) from its type key: a type
  // above 10 gives DenyAccess, type 3 the custom profile (LoadCustom), any
  // other number the preset of that number. An unknown side gives DenyAccess
  // and reads nothing.
  static void Load(oxclientbase::RCAccessControl& profile, std::int32_t side);
  static void Load(oxclientbase::RCAccessControl& profile, std::int32_t side,
                   const std::shared_ptr<const oxhelper::ISettings>& settings);

  // The side's custom profile from its item keys, values as read. An unknown
  // side gives DenyAccess and reads nothing.
  static void LoadCustom(oxclientbase::RCAccessControl& profile, std::int32_t side);
  static void LoadCustom(oxclientbase::RCAccessControl& profile, std::int32_t side,
                         const std::shared_ptr<const oxhelper::ISettings>& settings);
};

}  // namespace oxshared

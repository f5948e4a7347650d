/*
 * Supplies the base converter's lookup with its one built-in pair; all conversion work stays in
 * SettingsConverterBase.
 */
#include "core/settings/SettingsConverter.h"

#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/SettingsConverterPolicyNames.h"

namespace oxhelper {

SettingsConverter::SettingsConverter() { AddMapping(policy::kEnableLogging, GlobalSettingsKeys::Logging); }

SettingsConverter::~SettingsConverter() = default;

}  // namespace oxhelper

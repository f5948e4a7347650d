/*
 * Reads integers strictly out of a leniently parsed policy and applies them to a profile. The type
 * is settled first, because the item keys count only when the profile is Custom after that step.
 * Each item then goes through ApplyItem, which drops missing or unaccepted values and so leaves
 * the item as it was.
 */
#include "authentication/records/RCAccessControlFromJson.h"

#include "authentication/records/LenientJson.h"
#include "core/runtime/StringConversion.h"

#include <limits>

namespace oxclientbase {
namespace {

bool IsOneOf(std::int32_t value, std::initializer_list<std::int32_t> accepted) {
  for (std::int32_t a : accepted)
    if (a == value) return true;
  return false;
}

// Applies the member when it is present and accepted.
template <class Apply>
void ApplyItem(const Json::Value& root, const char* key, std::initializer_list<std::int32_t> accepted, Apply apply) {
  std::int32_t value = 0;
  if (ReadJsonIntMember(key, root, value) && IsOneOf(value, accepted)) apply(value);
}

}  // namespace

// The type switch accepts just the two integer kinds of the library; out is written only after the
// range check has passed.
bool ReadJsonIntMember(const std::string& key, const Json::Value& root, std::int32_t& out) {
  if (!root.isObject()) return false;
  const Json::Value* member = root.find(key.data(), key.data() + key.size());
  if (member == nullptr) return false;
  // Only numbers written as integers count; isInt() would also accept 1.0.
  switch (member->type()) {
    case Json::intValue: {
      // Compared in 64 bits before narrowing, so 2147483648 is refused instead of wrapping to a
      // negative number.
      const Json::Int64 value = member->asInt64();
      if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
      out = static_cast<std::int32_t>(value);
      return true;
    }
    case Json::uintValue: {
      const Json::UInt64 value = member->asUInt64();
      // An unsigned value cannot be negative, so the upper bound is enough.
      if (value > static_cast<Json::UInt64>(std::numeric_limits<std::int32_t>::max())) return false;
      out = static_cast<std::int32_t>(value);
      return true;
    }
    default:
      return false;
  }
}

bool RCAccessControlFromJson(const std::wstring& text, RCAccessControl& profile) {
  const Json::Value root = ParseJsonLeniently(oxhelper::WString2Utf8(text, false));
  // Must come before isMember, which the library allows only on objects and null values.
  if (!root.isObject()) return false;

  const bool hasType = root.isMember("AccessType");
  if (hasType) {
    std::int32_t type = 0;
    // A present but unreadable type must not look absent, which would leave the old profile in
    // force.
    if (!ReadJsonIntMember("AccessType", root, type)) type = RCAccessControl::DenyAccess;
    // Types 4 to 9 have presets of their own but are not accepted from a policy, so they end in
    // the last branch as DenyAccess.
    if (type >= RCAccessControl::FullAccess && type <= RCAccessControl::ViewAndShow)
      profile = RCAccessControl(type);
    else if (type == RCAccessControl::Custom)
      profile.SetAccessControlType(RCAccessControl::Custom);
    else
      profile = RCAccessControl(RCAccessControl::DenyAccess);
  }

  if (profile.GetAccessControlType() == RCAccessControl::Custom) {
    RCAccessControl& p = profile;
    ApplyItem(root, "AllowViewDesktop", {0, 1, 2}, [&](std::int32_t v) { p.SetAllowPartnerViewDesktop(v); });
    ApplyItem(root, "AllowRemoteControl", {0, 1, 2}, [&](std::int32_t v) { p.SetRemoteControl(v); });
    ApplyItem(root, "AllowTransferFiles", {0, 1, 2}, [&](std::int32_t v) { p.SetFileTransfer(v); });
    ApplyItem(root, "AllowVPNConnections", {0, 1, 2}, [&](std::int32_t v) { p.SetAllowVPN(v); });
    ApplyItem(root, "AllowControlOxbrindle", {0, 1, 2}, [&](std::int32_t v) { p.SetControlRemoteOX(v); });
    // One key sets both directions of file sharing. Confirmation is not offered, so 1 is ignored
    // and both items stay.
    ApplyItem(root, "AllowTransferFilesWithFilebox", {0, 2}, [&](std::int32_t v) {
      p.SetShareFilesWithMe(v);
      p.SetShareMyFiles(v);
    });
    ApplyItem(root, "AllowPrintOnMyPrinter", {0, 1, 2}, [&](std::int32_t v) { p.SetPrintOnMyPrinters(v); });
    ApplyItem(root, "AllowPrintOnRemotePrinter", {0, 1, 2}, [&](std::int32_t v) { p.SetPrintOnRemotePrinters(v); });
    ApplyItem(root, "AllowDirectionChange", {0, 2}, [&](std::int32_t v) { p.SetSwitchSides(v); });
    // The value 3 gives item 0 with the flag set; 1 gives item 1 and clears the flag.
    ApplyItem(root, "DisableRemoteInput", {0, 1, 2, 3}, [&](std::int32_t v) {
      // 3 allows the partner to disable input and disables it at the start.
      p.SetAllowDisableRemoteInput(v == 3 ? RCAccessControl::Allowed : v);
      p.SetDisableRemoteInputAtStart(v == 3);
    });
  }
  return hasType;
}

}  // namespace oxclientbase

/*
 * Turns a decision-data key number into its log text by indexing a fixed table of wide-string
 * literals built at compile time. The key number is the position in the table, so a row can't be
 * moved or dropped without renaming the keys after it. Numbers without a name fall back to slot 0,
 * and the caller receives its own string.
 */
#include "core/settings/DecisionDataKeys.h"

#include <array>
#include <cstddef>

namespace oxconfiguration {
namespace {

// Indexed by the key number; numbers not in use hold no name.
constexpr std::array<const wchar_t*, 31> kDecisionDataKeyNames = {
    L"Invalid",                            // 0
    L"WendrakeID",                         // 1
    L"OXEdition",                          // 2
    L"VersionMajor",                       // 3
    L"VersionMinor",                       // 4
    L"VersionBuildnumber",                 // 5
    L"VersionExtra",                       // 6
    L"Country",                            // 7
    L"ClientLanguage",                     // 8
    nullptr,                               // 9
    L"SupportedFeatures1",                 // 10
    L"SupportedFeatures2",                 // 11
    L"OperatingSystem",                    // 12
    L"Platform",                           // 13
    L"BrowserMajorVersion",                // 14
    L"SessionWendrakeID",                  // 15
    L"AccountID",                          // 16
    L"CompanyID",                          // 17
    nullptr,                               // 18
    L"UserLanguage",                       // 19
    nullptr,                               // 20
    L"NumberOfMonitoringSlots",            // 21
    nullptr,                               // 22
    L"NumberOfAntiMalwareSlots",           // 23
    L"CairnmindWizardFeatures",            // 24
    L"CairnmindWizardCommandHandlers",     // 25
    L"Environment",                        // 26
    L"ClientIP",                           // 27
    L"OEMID",                              // 28
    L"NumberOfMonitoringInstallations",    // 29
    L"NumberOfMonitoringV1Installations",  // 30
};

}  // namespace

std::wstring GetDecisionDataKeyName(const std::uint32_t& key) {
  // The size test has to come first, because && then skips the table read for a key past the end.
  // Key 31 fails that test; key 9 passes it but holds a null pointer, from which a std::wstring
  // must not be built.
  if (key < kDecisionDataKeyNames.size() && kDecisionDataKeyNames[key] != nullptr) {
    return kDecisionDataKeyNames[key];
  }
  // Slot 0 must keep a non-null name, since it is used here without a check.
  return kDecisionDataKeyNames[0];
}

}  // namespace oxconfiguration

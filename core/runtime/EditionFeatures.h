#pragma once
// What the edition decides beyond the predicates of Edition.h: the further
// edition predicates, the per-build switches and module switches, the two
// feature masks the device announces, the product code and the platform type.
// Every predicate and switch is a function of the stored edition (or a
// constant of this build).

#include "core/runtime/Edition.h"

#include <cstdint>
#include <string>

namespace oxhelper {

// Edition numbers with names of their own.
inline constexpr std::uint32_t OXED_MKQ_IOS = 21;
inline constexpr std::uint32_t OXED_SINGLE_VERSION_APP_IOS = 23;
inline constexpr std::uint32_t OXED_GLIMMERKIT_IOS = 25;
inline constexpr std::uint32_t OXED_QUORREL_IOS = 28;

// Predicates over the stored edition (false while none is set, except
// IsNotEditionMeetingApp). The others are in Edition.h.
bool IsEditionIn1_5_6_24();
bool IsEditionIn4_12_27();
bool IsEditionQuorrelIos();            // 28
bool IsEditionSingleVersionAppIos();   // 23
bool IsEditionIn1_4_9_24_28();
bool IsEditionIn2_3_5_6_10_11();
bool IsEditionIn20_21_23_25_27();
bool IsEditionKindquayApp();           // 21, 27
bool IsEditionMkqIos();                // 21
bool IsEdition16();
bool IsEditionIn1_5_6_23_24();
bool IsEditionIn2_3_4_12_27();
bool IsEditionIn1_5_6_16_23_24();
bool IsEditionMeetingAppOrQuorrelIos();
bool IsEditionMeetingAppOrGlimmerkitIos();
bool IsEditionKindquayAppOrGlimmerkitIos();
bool IsEditionSingleVersionAppOr1_5_6_24();
bool IsNotEditionMeetingApp();

// Switches read by other parts.
bool EditionInfoParam30Enabled();
bool EditionInfoParam31Enabled();
bool EditionInfoParam89Enabled();
bool EditionInfoSwitch1();
bool EditionInfoSwitch2();
bool EditionInfoSwitch3();
bool EditionMeetingCapability1();
bool EditionMeetingCapability2();
bool EditionMeetingCapability3();
bool EditionMeetingCapability4();
bool EditionMeetingCapability5();
bool EditionAllowsNearbyAccess();
bool EditionUsesBlackWhiteList();
bool EditionLoginParam23Enabled();
bool EditionHasIpcProcessType512();
bool EditionHasIpcProcessType65536();
bool EditionHasIpcProcessType32768();
bool EditionIpcInitFlagEnabled();
bool EditionRouterCmdFeatureEnabled();
bool EditionIpcCategorySwitch();
bool EditionIpcHandlerSwitch();
bool EditionSessionManagerSwitch1();
bool EditionSessionManagerSwitch2();
bool EditionModuleManagerSwitch();
bool EditionStartupSwitch();
bool EditionLoggingSwitch();

// Module switches: module type t is offered only when its switch holds.
bool EditionHasModuleType1();
bool EditionHasFileTransferModule();          // 2
bool EditionHasChatModule();                  // 3
bool EditionHasClipboardModule();             // 4
bool EditionHasMonitorModule();               // 5
bool EditionHasWifiConfigurationModule();     // 6
bool EditionHasEmailConfigurationModule();    // 7
bool EditionHasExchangeConfigurationModule(); // 8
bool EditionHasAppsModule();                  // 9, client-side list only
// 10: only while the device's system major version is at most 8.
bool EditionHasProcessModule();
bool EditionHasModuleType11();
bool EditionHasScreenshotModule();            // 12
bool EditionHasNudgeModule();                 // 13
bool EditionHasPushURLModule();               // 14, client-side list only
bool EditionHasMobileConfigurationModule();   // 15
bool EditionHasClientModuleType16();
bool EditionHasModuleType16();

// The platform switches that GetExtendedFeatures consults (none holds here).
bool PlatformFeatureSwitch1();
bool PlatformFeatureSwitch2();
bool PlatformFeatureSwitch3(int flag);
bool PlatformFeatureSwitch4(int flag);

// The feature masks of an edition, computed afresh.
std::uint32_t ComputeEditionFeatureMask(std::uint32_t edition);
std::uint32_t ComputeEditionExtendedFeatureMask(std::uint32_t edition);
// The masks of the stored edition, computed on the first call and kept
// (0x40860A98 and 0x00002868 for edition 21).
std::uint32_t EditionFeatureMask();
std::uint32_t EditionExtendedFeatureMask();

// EditionFeatureMask adjusted by the client settings "HideOnlineStateOfOX"
// (sets 0x00100000), "ChatToThisMachine" false (clears 0x00000040) and
// "IsManagedDevice" (sets 0x08000000 when 0x02000000 is set).
std::uint32_t GetSupportedFeatures(bool hideOnlineState, bool chatToThisMachine, bool isManagedDevice);
// The same read from a settings object with GetBool(name).
template <class Settings>
std::uint32_t GetSupportedFeatures(const Settings& clientSettings) {
  return GetSupportedFeatures(clientSettings.GetBool(L"HideOnlineStateOfOX"),
                              clientSettings.GetBool(L"ChatToThisMachine"),
                              clientSettings.GetBool(L"IsManagedDevice"));
}
// EditionExtendedFeatureMask with the bits of the platform switches that do
// not hold cleared. The settings are not consulted; callers pass flag 0.
std::uint32_t GetExtendedFeatures(int flag);
template <class Settings>
std::uint32_t GetExtendedFeatures(const Settings& /*clientSettings*/, int flag) {
  return GetExtendedFeatures(flag);
}
// From the low byte of the extended features: 0xFFFF with 0x02 and 0x80,
// 0xFC1F with 0x02 only, 0xFFE0 with 0x80 only, else 0xFC00.
std::uint16_t GetFeatureWordMask(std::uint8_t extendedFeaturesLowByte);
std::uint32_t GetFeatureWord2();  // 509

// "OXKQ" for editions 2 and 21, a code of its own for 3, 4, 5, 6, 10, 11, 12,
// 17, 20, 23, 24, 25 and 27, "OX" for every other edition.
std::wstring GetProductCodeForEdition(std::uint32_t edition);
std::wstring GetProductCode();
// The inverse ("OXKQ" gives 2, "OX" gives 1); 0 for an unknown code. The
// whole text is compared exactly.
std::uint32_t GetEditionOfProductCode(const std::wstring& code);
bool IsProductCodeIn2_3(const std::wstring& code);
bool IsProductCodeMeetingApp(const std::wstring& code);
std::uint32_t GetPlatformType();  // 4
// Writes this platform's information code, 2.
void GetPlatformInfoCode(std::int32_t& code);

}  // namespace oxhelper

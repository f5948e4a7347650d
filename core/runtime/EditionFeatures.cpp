/*
 * Derives what the product offers from the edition number: predicates, module switches, two
 * feature bit masks and the product code. Small helpers in the unnamed namespace take the edition
 * as an argument, so the masks can be computed for a given edition, while the public predicates
 * test the stored one. The masks start from fixed bits, gain bits by edition and switch, and are
 * then adjusted by client settings or platform switches. Product codes are looked up in both
 * directions from one table.
 */
#include "core/runtime/EditionFeatures.h"

#include "core/runtime/PlatformDescriptors.h"

#include <map>

namespace oxhelper {
namespace {

// The sets over an edition value that the masks need.
bool IsSingleVersionAppIos(std::uint32_t e) { return e == OXED_SINGLE_VERSION_APP_IOS; }
bool IsGlimmerkitIos(std::uint32_t e) { return e == OXED_GLIMMERKIT_IOS; }
bool IsQuorrelIos(std::uint32_t e) { return e == OXED_QUORREL_IOS; }
bool IsKindquayApp(std::uint32_t e) { return e == 21 || e == 27; }
bool IsIn1_5_6_24(std::uint32_t e) { return e == 1 || e == 5 || e == 6 || e == 24; }
bool IsIn1_5_6_16_23_24(std::uint32_t e) { return IsIn1_5_6_24(e) || e == 23 || e == 16; }
bool IsMeetingAppOrQuorrelIos(std::uint32_t e) { return IsEditionValueMeetingApp(e) || IsQuorrelIos(e); }
bool IsKindquayAppOrGlimmerkitIos(std::uint32_t e) { return IsKindquayApp(e) || IsGlimmerkitIos(e); }
// Holds for 0 as well, so with no edition set the extended mask still gets 0x00000800.
bool IsNotMeetingApp(std::uint32_t e) { return !IsEditionValueMeetingApp(e); }

// Switches that this build fixes.
constexpr bool kFeatureBit0x8 = true;
constexpr bool kExtendedBit0x8 = true;
constexpr bool kBuildConstantOff = false;  // its complement sets 0x40000000 and 0x20

// The switch of every module marked plainly as present.
bool HasStandardModules() { return IsEditionIn2_3() || IsEditionKindquayApp(); }

struct ProductCode {
  std::uint32_t edition;
  const wchar_t* code;
};

// In ascending edition order, so that a code shared by two editions maps back
// to the first ("OXKQ" to 2).
constexpr ProductCode kProductCodes[] = {
    {2, L"OXKQ"},  {3, L"OXQS"},  {4, L"OXHS"},  {5, L"OXMT"},  {6, L"OXST"},  {10, L"OXPF"}, {11, L"OXIO"},
    {12, L"OXAP"}, {17, L"OXBR"}, {20, L"OXPM"}, {21, L"OXKQ"}, {23, L"OXSV"}, {24, L"OXPI"}, {25, L"OXGK"},
    {27, L"OXHX"},
};
constexpr wchar_t kDefaultProductCode[] = L"OX";
// Many editions share the default code, so the way back needs one fixed answer: edition 9 gives
// OX, and OX gives 1.
constexpr std::uint32_t kDefaultProductCodeEdition = 1;

const std::map<std::wstring, std::uint32_t>& ProductCodeMap() {
  // Built on the first call and never deleted, so the reference stays valid even while static
  // objects are being destroyed at exit.
  static const std::map<std::wstring, std::uint32_t>& map = *[] {
    auto* codes = new std::map<std::wstring, std::uint32_t>;
    codes->emplace(kDefaultProductCode, kDefaultProductCodeEdition);
    // emplace leaves an existing key alone: OXKQ is entered for 2, and the later row for 21 does
    // not replace it.
    for (const ProductCode& entry : kProductCodes) codes->emplace(entry.code, entry.edition);  // first one wins
    return codes;
  }();
  return map;
}

}  // namespace

bool IsEditionIn1_5_6_24() { return IsIn1_5_6_24(GetEdition()); }
bool IsEditionIn4_12_27() {
  const std::uint32_t e = GetEdition();
  return e == 4 || e == 12 || e == 27;
}
bool IsEditionQuorrelIos() { return IsQuorrelIos(GetEdition()); }
bool IsEditionSingleVersionAppIos() { return IsSingleVersionAppIos(GetEdition()); }
bool IsEditionIn1_4_9_24_28() {
  const std::uint32_t e = GetEdition();
  return e == 1 || e == 4 || e == 9 || e == 24 || e == 28;
}
bool IsEditionIn2_3_5_6_10_11() {
  const std::uint32_t e = GetEdition();
  return e == 2 || e == 3 || e == 5 || e == 6 || e == 10 || e == 11;
}
bool IsEditionIn20_21_23_25_27() {
  const std::uint32_t e = GetEdition();
  return e == 20 || e == 21 || e == 23 || e == 25 || e == 27;
}
bool IsEditionKindquayApp() { return IsKindquayApp(GetEdition()); }
bool IsEditionMkqIos() { return GetEdition() == OXED_MKQ_IOS; }
bool IsEdition16() { return GetEdition() == 16; }
bool IsEditionIn1_5_6_23_24() { return IsEditionIn1_5_6_24() || GetEdition() == 23; }
bool IsEditionIn2_3_4_12_27() { return IsEditionIn4_12_27() || IsEditionIn2_3(); }
bool IsEditionIn1_5_6_16_23_24() { return IsIn1_5_6_16_23_24(GetEdition()); }
bool IsEditionMeetingAppOrQuorrelIos() { return IsMeetingAppOrQuorrelIos(GetEdition()); }
bool IsEditionMeetingAppOrGlimmerkitIos() { return IsEditionMeetingApp() || IsEditionGlimmerkitIos(); }
bool IsEditionKindquayAppOrGlimmerkitIos() { return IsKindquayAppOrGlimmerkitIos(GetEdition()); }
bool IsEditionSingleVersionAppOr1_5_6_24() { return IsEditionSingleVersionAppIos() || IsEditionIn1_5_6_24(); }
bool IsNotEditionMeetingApp() { return IsNotMeetingApp(GetEdition()); }

bool EditionInfoParam30Enabled() { return !IsEditionSingleVersionAppIos(); }
bool EditionInfoParam31Enabled() { return false; }
bool EditionInfoParam89Enabled() { return false; }
bool EditionInfoSwitch1() { return false; }
bool EditionInfoSwitch2() { return false; }
bool EditionInfoSwitch3() { return false; }
bool EditionMeetingCapability1() { return false; }
bool EditionMeetingCapability2() { return false; }
bool EditionMeetingCapability3() { return false; }
bool EditionMeetingCapability4() { return false; }
bool EditionMeetingCapability5() { return false; }
bool EditionAllowsNearbyAccess() { return false; }
bool EditionUsesBlackWhiteList() { return false; }
bool EditionLoginParam23Enabled() { return false; }
// This and the next two switches feed bits 0x00000080, 0x00004000 and 0x00010000 of the extended
// mask, in that order. GetExtendedFeatures clears the same bits again unless its platform switches
// hold.
bool EditionHasIpcProcessType512() { return false; }
bool EditionHasIpcProcessType65536() { return false; }
bool EditionHasIpcProcessType32768() { return false; }
bool EditionIpcInitFlagEnabled() { return false; }
bool EditionRouterCmdFeatureEnabled() { return false; }
bool EditionIpcCategorySwitch() { return IsEditionIn1_5_6_16_23_24(); }
bool EditionIpcHandlerSwitch() { return IsEditionSingleVersionAppIos(); }
bool EditionSessionManagerSwitch1() { return IsEditionSingleVersionAppIos(); }
bool EditionSessionManagerSwitch2() { return IsEditionSingleVersionAppIos(); }
bool EditionModuleManagerSwitch() { return IsEditionSingleVersionAppIos(); }
bool EditionStartupSwitch() { return false; }
bool EditionLoggingSwitch() { return true; }

bool EditionHasModuleType1() { return IsEditionGlimmerkitIos() || IsEditionSingleVersionAppIos(); }
bool EditionHasFileTransferModule() { return HasStandardModules(); }
bool EditionHasChatModule() { return HasStandardModules(); }
// The standard set of 2, 3, 21 and 27 plus 25, so edition 25 has the clipboard without file
// transfer or chat.
bool EditionHasClipboardModule() { return IsEditionIn2_3_21_25_27(); }
bool EditionHasMonitorModule() { return HasStandardModules(); }
bool EditionHasWifiConfigurationModule() { return HasStandardModules(); }
bool EditionHasEmailConfigurationModule() { return HasStandardModules(); }
bool EditionHasExchangeConfigurationModule() { return HasStandardModules(); }
bool EditionHasAppsModule() { return false; }
// The major version sits above the low byte of the system version: 0x0804 shifts to 8 and passes,
// 0x0900 shifts to 9 and does not.
bool EditionHasProcessModule() { return (GetIOSVersion() >> 8) <= 8 && HasStandardModules(); }
bool EditionHasModuleType11() { return false; }
bool EditionHasScreenshotModule() { return HasStandardModules(); }
bool EditionHasNudgeModule() { return HasStandardModules(); }
bool EditionHasPushURLModule() { return HasStandardModules(); }
bool EditionHasMobileConfigurationModule() { return HasStandardModules(); }
bool EditionHasClientModuleType16() { return false; }
bool EditionHasModuleType16() { return false; }

bool PlatformFeatureSwitch1() { return false; }
bool PlatformFeatureSwitch2() { return false; }
bool PlatformFeatureSwitch3(int /*flag*/) { return false; }
bool PlatformFeatureSwitch4(int /*flag*/) { return false; }

// Starts from bits common to all editions and adds the rest. Edition 23, for example, gains
// 0x00200000 and 0x04000000 and ends at 0x44A60A98; edition 10 gains 0x00001000 and ends at
// 0x40861A98.
std::uint32_t ComputeEditionFeatureMask(std::uint32_t edition) {
  std::uint32_t mask = 0x00860A90;
  if (kFeatureBit0x8) mask |= 0x00000008;
  if (IsMeetingAppOrQuorrelIos(edition)) mask |= 0x00001000;
  if (IsSingleVersionAppIos(edition)) mask |= 0x00200000;
  if (EditionInfoParam31Enabled()) mask |= 0x00400000;
  if (IsIn1_5_6_16_23_24(edition)) mask |= 0x04000000;
  if (EditionHasModuleType16()) mask |= 0x20000000;
  if (!kBuildConstantOff) mask |= 0x40000000;
  return mask;
}

// The meeting editions get neither 0x00000040 nor 0x00000800, so edition 10 ends at 0x00002028,
// while edition 23 gains 0x00000004 and 0x00000800 and ends at 0x0000282C.
std::uint32_t ComputeEditionExtendedFeatureMask(std::uint32_t edition) {
  std::uint32_t mask = 0x00002000;
  if (EditionRouterCmdFeatureEnabled()) mask |= 0x00000001;
  if (IsIn1_5_6_16_23_24(edition)) mask |= 0x00000004;
  if (kExtendedBit0x8) mask |= 0x00000008;
  if (!kBuildConstantOff) mask |= 0x00000020;
  if (IsKindquayAppOrGlimmerkitIos(edition)) mask |= 0x00000040;
  if (EditionHasIpcProcessType512()) mask |= 0x00000080;
  if (EditionIpcInitFlagEnabled()) mask |= 0x00000200;
  if (IsNotMeetingApp(edition)) mask |= 0x00000800;
  if (EditionHasIpcProcessType65536()) mask |= 0x00004000;
  if (EditionHasIpcProcessType32768()) mask |= 0x00010000;
  return mask;
}

std::uint32_t EditionFeatureMask() {
  // The static is initialised once, with the edition stored at that moment. A SetEdition that
  // should count has to come before the first call; a later one changes the predicates but not
  // this mask.
  static const std::uint32_t mask = ComputeEditionFeatureMask(GetEdition());
  return mask;
}

std::uint32_t EditionExtendedFeatureMask() {
  // The edition must be set before this first call too, since the two masks are fixed
  // independently of each other.
  static const std::uint32_t mask = ComputeEditionExtendedFeatureMask(GetEdition());
  return mask;
}

std::uint32_t GetSupportedFeatures(bool hideOnlineState, bool chatToThisMachine, bool isManagedDevice) {
  // Works on a copy of the kept mask, so the settings of one call do not carry over to the next.
  // For edition 21, hideOnlineState turns 0x40860A98 into 0x40960A98.
  std::uint32_t features = EditionFeatureMask();
  if (hideOnlineState) features |= 0x00100000;
  if (!chatToThisMachine) features &= ~0x00000040u;
  if ((features & 0x02000000) != 0 && isManagedDevice) features |= 0x08000000;
  return features;
}

std::uint32_t GetExtendedFeatures(int flag) {
  std::uint32_t features = EditionExtendedFeatureMask();
  // A platform switch only lets its bit through and never sets it. The bit must come from the mask
  // as well, so both have to agree before it is returned.
  if (!PlatformFeatureSwitch3(flag)) features &= ~0x00000002u;
  if (!PlatformFeatureSwitch4(flag)) features &= ~0x00010000u;
  if (!PlatformFeatureSwitch1()) features &= ~0x00000080u;
  if (!PlatformFeatureSwitch2()) features &= ~0x00004000u;
  return features;
}

// Bit 0x02 adds the lowest five bits, 0x001F, to the base 0xFC00, and bit 0x80 adds the next five,
// 0x03E0. The other input bits are ignored: the low byte 0x68 of edition 21 gives 0xFC00.
std::uint16_t GetFeatureWordMask(std::uint8_t extendedFeaturesLowByte) {
  const bool bit02 = (extendedFeaturesLowByte & 0x02) != 0;
  const bool bit80 = (extendedFeaturesLowByte & 0x80) != 0;
  if (bit02 && bit80) return 0xFFFF;
  if (bit02) return 0xFC1F;
  if (bit80) return 0xFFE0;
  return 0xFC00;
}

std::uint32_t GetFeatureWord2() { return 509; }

std::wstring GetProductCodeForEdition(std::uint32_t edition) {
  for (const ProductCode& entry : kProductCodes)
    if (entry.edition == edition) return entry.code;
  return kDefaultProductCode;
}

std::wstring GetProductCode() { return GetProductCodeForEdition(GetEdition()); }

std::uint32_t GetEditionOfProductCode(const std::wstring& code) {
  const auto& map = ProductCodeMap();
  const auto found = map.find(code);
  // No entry of the map has edition 0, so 0 can stand for not found, and the product code
  // predicates below answer false for it.
  return found == map.end() ? 0 : found->second;
}

// Goes by the edition the code maps back to, so OXKQ, which edition 21 also uses, counts as
// edition 2 and gives true.
bool IsProductCodeIn2_3(const std::wstring& code) { return IsEditionValueIn2_3(GetEditionOfProductCode(code)); }

bool IsProductCodeMeetingApp(const std::wstring& code) {
  return IsEditionValueMeetingApp(GetEditionOfProductCode(code));
}

std::uint32_t GetPlatformType() { return 4; }

void GetPlatformInfoCode(std::int32_t& code) { code = 2; }

}  // namespace oxhelper

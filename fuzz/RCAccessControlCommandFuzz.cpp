// Reads a partner's access-control profile from arbitrary command parameters.
//
// Input: byte 0 chooses the profile the reader starts from (0-11, 11 outside
// the table) and bit 7 its at-start flag; then parameter records: an id (0-15),
// a length (0-7) and that many bytes.
//
// The read must leave every item within 0 to 2, take each well-formed item
// (a value outside 0 to 2 as Denied), keep the others, and answer the type it
// stored; without a type it changes nothing. What it stored writes back to a
// command that reads to the same profile, the mirrored pairs exchanged.
#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace oxfuzz::rc_access_control_command_fuzz {

namespace {

using oxclientbase::RCAccessControl;

// Parameter id -> the item it lands in on the receiving side (the mirrored
// pairs exchanged).
constexpr std::array<std::pair<std::uint8_t, std::int32_t>, 11> kLanding{{
    {1, RCAccessControl::FileTransfer},
    {2, RCAccessControl::RemoteControl},
    {3, RCAccessControl::AllowDisableRemoteInput},
    {4, RCAccessControl::SwitchSides},
    {5, RCAccessControl::ControlRemoteOX},
    {6, RCAccessControl::AllowVPN},
    {7, RCAccessControl::AllowPartnerViewDesktop},
    {8, RCAccessControl::ShareFilesWithMe},
    {9, RCAccessControl::ShareMyFiles},
    {10, RCAccessControl::PrintOnRemotePrinters},
    {11, RCAccessControl::PrintOnMyPrinters},
}};

constexpr std::int32_t kItems[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12};

// The item the mirrored pair exchanges `what` with (itself for the others).
std::int32_t Mirrored(std::int32_t what) {
  switch (what) {
    case RCAccessControl::ShareMyFiles: return RCAccessControl::ShareFilesWithMe;
    case RCAccessControl::ShareFilesWithMe: return RCAccessControl::ShareMyFiles;
    case RCAccessControl::PrintOnMyPrinters: return RCAccessControl::PrintOnRemotePrinters;
    case RCAccessControl::PrintOnRemotePrinters: return RCAccessControl::PrintOnMyPrinters;
    default: return what;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;

  oxhelper::BCommand command(58);
  std::size_t position = 1;
  while (position + 2 <= size) {
    const std::uint8_t id = data[position] & 15;
    const std::size_t length = std::min<std::size_t>(data[position + 1] & 7, size - position - 2);
    command.AddParam(id, data + position + 2, length);
    position += 2 + length;
  }

  RCAccessControl profile(data[0] % 12);
  profile.SetDisableRemoteInputAtStart((data[0] & 0x80) != 0);
  const RCAccessControl before = profile;
  const std::int32_t result =
      profile.ReadFromBCommand(command, oxclientbase::RSAccessParameterIds, oxclientbase::kAccessControlTypeParameterId);

  const auto [typeFound, type] = command.GetParamInt(0);
  if (typeFound != 4) {
    if (result != RCAccessControl::Undefined || !(profile == before)) std::abort();
    return 0;
  }
  if (result != type || profile.GetAccessControlType() != type) std::abort();
  if (type != RCAccessControl::Custom) {
    if (!(profile == RCAccessControl(type))) std::abort();
  } else {
    if (profile.GetDisableRemoteInputAtStart() != before.GetDisableRemoteInputAtStart()) std::abort();
    for (const auto& [id, what] : kLanding) {
      const auto [found, value] = command.GetParamInt(id);
      const std::int32_t expected = found != 4 ? before.getAccess(what) : (value >= 0 && value <= 2 ? value : 2);
      if (profile.getAccess(what) != expected) std::abort();
    }
  }
  for (std::int32_t what : kItems) {
    const std::int32_t v = profile.getAccess(what);
    if (v < 0 || v > 2) std::abort();
  }

  // Written and read back: the same profile, the mirrored pairs exchanged.
  oxhelper::BCommand written(58);
  profile.WriteToBCommand(written, oxclientbase::RSAccessParameterIds, oxclientbase::kAccessControlTypeParameterId);
  RCAccessControl again(RCAccessControl::FullAccess);
  if (again.ReadFromBCommand(written, oxclientbase::RSAccessParameterIds,
                             oxclientbase::kAccessControlTypeParameterId) != type)
    std::abort();
  if (type == RCAccessControl::Custom) {
    for (std::int32_t what : kItems) {
      if (again.getAccess(what) != profile.getAccess(Mirrored(what))) std::abort();
    }
  } else if (!(again == profile)) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::rc_access_control_command_fuzz

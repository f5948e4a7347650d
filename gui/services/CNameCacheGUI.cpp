/*
 * Fills the process-wide name cache slot on demand and answers name requests. A request is decoded
 * to an ID, and the ID goes back with the results of two of the cache's own lookups.
 */
#include "gui/services/CNameCacheGUI.h"

#include "core/commands/BCommand.h"
#include "core/commands/Command.h"
#include "ipc/ControlCommandType.h"
#include "ipc/InterProcessBase.h"

namespace oxgui {
namespace {

constexpr std::uint8_t kNameId = 1;
constexpr std::uint8_t kNameTertiary = 2;
constexpr std::uint8_t kNameSecondary = 3;
// The per-session processes: the GUI and per-session mask 6 without the GUI's bit.
constexpr std::uint32_t kNameAnswerMask = 4;

}  // namespace

std::shared_ptr<oxshared::CNameCache> CNameCacheGUI::Create() {
  if (std::shared_ptr<oxshared::CNameCache> existing = oxshared::CNameCache::GetInstance()) return existing;
  // The answer of SetInstance is returned, not the new object, because another caller may have
  // filled the slot since the check above.
  return oxshared::CNameCache::SetInstance(std::make_shared<CNameCacheGUI>());
}

void CNameCacheGUI::HandleNameRequest(const oxinterprocessbase::ChannelCommandPtr& command) {
  if (!command) return;
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint =
      oxinterprocessbase::InterProcessBase::GetSharedInstance();
  if (!endpoint) return;
  // The ID is the first four bytes (little endian); a shorter parameter gives 0.
  std::uint32_t id = 0;
  const oxhelper::ByteArrayTuple asked = command->GetParam(kNameId);
  // The length check protects the four reads below. A shorter request is still answered, with ID
  // 0.
  if (asked.first >= 4 && asked.second) {
    const std::uint8_t* bytes = asked.second.get();
    // For example, the bytes 15 CD 5B 07 (hex) give 0x075BCD15, which is 123456789.
    id = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  oxhelper::Command<oxhelper::Control_NameCachePush> push(oxhelper::kControlCommandClass);
  push.AddParamUInt(kNameId, id);
  push.AddParamString(kNameTertiary, GetTertiaryName(id));
  push.AddParamString(kNameSecondary, GetSecondaryName(id));
  endpoint->SendCommand(push, kNameAnswerMask);
}

}  // namespace oxgui

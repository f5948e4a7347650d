/*
 * Turns a set of optional fields into one command of class 4, type 7. Desktop() returns a script
 * with fixed values, which a test can change or empty field by field, and MakePartnerInfoCommand()
 * then writes whatever is set. The field's type picks the overload of Put and with it the
 * parameter's form on the wire, so the types in PartnerInfoScript are part of the format.
 */
#include "tests/peers/partner/PartnerInfoCommand.h"

#include <memory>

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kInfoType = 7;
constexpr std::uint8_t kStreamClass = 4;

// An empty field adds no parameter, while 0 is added like any other value, so "not sent" and "sent
// as zero" stay two different cases for the device.
void Put(oxhelper::BCommand& command, std::uint8_t id, const std::optional<std::int32_t>& value) {
  if (value) command.AddParamInt(id, *value);
}
void Put(oxhelper::BCommand& command, std::uint8_t id, const std::optional<std::uint32_t>& value) {
  if (value) command.AddParamUInt(id, *value);
}
// A false is sent too; only an unset field is left out.
void Put(oxhelper::BCommand& command, std::uint8_t id, const std::optional<bool>& value) {
  if (value) command.AddParamBool(id, *value);
}
void Put(oxhelper::BCommand& command, std::uint8_t id, const std::optional<std::wstring>& value) {
  if (value) command.AddParamString(id, *value);
}

}  // namespace

PartnerInfoScript PartnerInfoScript::Desktop(std::uint32_t partnerId) {
  PartnerInfoScript script;
  // Keeps the 32 bits: an ID above 2147483647 becomes negative, so 3000000000 is stored as
  // -1294967296.
  script.partnerId = static_cast<std::int32_t>(partnerId);
  script.userName = L"Scripted Partner";
  script.version = L"15.1.0";
  script.offers15 = true;
  // Major 10, minor 0, patch 0: 10 << 8 = 2560 = 0x0A00.
  script.osVersion = 0x0A00;
  script.offers20 = true;
  script.infoValue = 0;
  script.secondName = L"partner-host";
  script.displayName = L"Scripted Partner";
  script.flag29 = true;
  script.flag30 = true;
  script.flag31 = false;
  script.marksStatistics = false;
  script.osSessionId = 1;
  script.osSessionLocked = 0;
  script.serverId = 0;
  script.multiUser = false;
  script.flag47 = false;
  script.value58 = 0;
  script.updateVersion = L"15.1.0";
  script.displayWidth = 1920;
  script.displayHeight = 1080;
  script.flag83 = false;
  script.flag84 = false;
  script.flag85 = false;
  script.flag89 = false;
  return script;
}

oxhelper::BCommand MakePartnerInfoCommand(const PartnerInfoScript& script) {
  oxhelper::BCommand command(kInfoType, kStreamClass, std::shared_ptr<const oxhelper::BCommand>());
  // These numbers are the only link between a field and its parameter ID. Two fields of one type
  // with their numbers swapped would still compile.
  Put(command, 0, script.partnerId);
  Put(command, 5, script.userName);
  Put(command, 13, script.version);
  Put(command, 15, script.offers15);
  Put(command, 19, script.osVersion);
  Put(command, 20, script.offers20);
  Put(command, 26, script.infoValue);
  Put(command, 27, script.secondName);
  Put(command, 28, script.displayName);
  Put(command, 29, script.flag29);
  Put(command, 30, script.flag30);
  Put(command, 31, script.flag31);
  Put(command, 34, script.marksStatistics);
  Put(command, 41, script.osSessionId);
  Put(command, 42, script.osSessionLocked);
  Put(command, 45, script.serverId);
  Put(command, 46, script.multiUser);
  Put(command, 47, script.flag47);
  Put(command, 58, script.value58);
  Put(command, 61, script.value61);
  Put(command, 62, script.value62);
  Put(command, 72, script.updateVersion);
  Put(command, 75, script.displayWidth);
  Put(command, 76, script.displayHeight);
  Put(command, 83, script.flag83);
  Put(command, 84, script.flag84);
  Put(command, 85, script.flag85);
  Put(command, 86, script.value86);
  Put(command, 89, script.flag89);
  if (script.participant) script.participant->WriteParam(command, oxhelper::BCommandParam::SourceParticipant);
  return command;
}

}  // namespace oxtest::peers

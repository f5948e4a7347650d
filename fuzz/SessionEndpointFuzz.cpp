// Feeds commands parsed out of arbitrary bytes to a session endpoint of the
// supported side and its parts, over real connection parameters with their
// participant manager: the command channel's commands (classes 1, 2 and 6,
// run on the endpoint's strand), the partner's class-4 commands, its
// information command, the session-change command and its access-control
// profile. No exception may leave, every answer must be the one its table
// gives, and the connection parameters' profile may never grant more than
// the local profile in any item.
//
// Input: one option byte (bit 0 a data-transceiver manager, bit 1 connection
// type 9, bit 2 flag B, bits 3-4 the profile the session set: none, full
// access, view and show, custom), then records of one selector byte and one
// command in its wire form.
#include "app/sessions/SessionInformationServer.h"
#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/IDataTransceiverManager.h"
#include "fuzz/FuzzSupport.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::session_endpoint_fuzz {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;

constexpr std::uint8_t kChannelClasses[] = {1, 2, 6};

bool ExpectedIpcAnswer(std::uint8_t commandClass, std::uint8_t type) {
  if (commandClass == 1 || commandClass == 6) return true;
  return commandClass == 2 && (type == 4 || type == 12 || type == 21 || type == 22 || type == 26);
}

bool ExpectedStreamAnswer(std::uint8_t type, bool withManager) {
  switch (type) {
    case 6:
    case 48:
    case 70:
    case 81:
      return true;
    case 60:
      return false;
    default:
      return withManager && (oxdatatransceiver::IsDataTransceiverCommandType(type) ||
                             oxdatatransceiver::IsClassicalFileTransferCommandType(type));
  }
}

// No item of the granted profile is more open than the local one.
void CheckNeverWider(const RCAccessControl& granted, const RCAccessControl& local) {
  for (std::int32_t item = 0; item <= RCAccessControl::PrintOnMyPrinters; ++item) {
    if (granted.getAccess(item) < local.getAccess(item)) std::abort();
  }
}

std::optional<RCAccessControl> SessionProfile(std::uint8_t options) {
  switch ((options >> 3) & 3) {
    case 1:
      return RCAccessControl(RCAccessControl::FullAccess);
    case 2:
      return RCAccessControl(RCAccessControl::ViewAndShow);
    case 3: {
      RCAccessControl custom(RCAccessControl::Custom);
      custom.SetFileTransfer(RCAccessControl::Allowed);
      custom.SetRemoteControl(RCAccessControl::AfterConfirmation);
      return custom;
    }
    default:
      return std::nullopt;
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const std::uint8_t options = data[0];
  oxtest::sessions::WorldOptions worldOptions;
  worldOptions.withManager = (options & 1) != 0;
  worldOptions.connectionType = (options & 2) != 0 ? 9 : 10;
  worldOptions.flagB = (options & 4) != 0;
  worldOptions.sessionProfile = SessionProfile(options);
  // One settings object for all runs (making one is the costly part of a
  // world); what a run changes in it is set back first.
  static const auto settings = std::make_shared<oxshared::UserSettings>();
  settings->SetProperty(oxshared::UserSettingsKeys::ShowInfo, true, true, oxhelper::ChangedByLogic);
  worldOptions.settings = settings;
  oxtest::sessions::SessionWorld world(worldOptions);
  auto& endpoint = *world.endpoint;
  const RCAccessControl local = endpoint.accessControls->GetLocalAccessControlProperty().Get();

  oxfuzz::SelectedCommands records(data + 1, size - 1);
  while (auto record = records.Next()) {
    const std::uint8_t selector = record->selector;
    auto& command = record->command;
    const std::uint8_t type = command->GetCommandType();
    switch (selector % 5) {
      case 0: {
        const std::uint8_t commandClass = kChannelClasses[(selector / 5) % 3];
        command->SetCommandClass(commandClass);
        if (endpoint.HandleIpcCommand(command) != ExpectedIpcAnswer(commandClass, type)) std::abort();
        world.Drain();
        break;
      }
      case 1:
        command->SetCommandClass(4);
        if (endpoint.HandleStreamCommand(command) != ExpectedStreamAnswer(type, worldOptions.withManager)) {
          std::abort();
        }
        break;
      case 2:
        endpoint.information->UpdateFromPartnerInfo(*command);
        endpoint.accessControls->UpdateFromPartnerInfo(*command);
        break;
      case 3:
        if (endpoint.information->HandleCommand(*command) != (type == 14)) std::abort();
        break;
      default: {
        // Mostly profiles: the partner's access-control command is type 23.
        if ((selector & 0x80) == 0) {
          BCommand profile(23);
          for (const auto& entry : command->GetParams()) {
            profile.AddParamByteArray(entry.first, command->GetParam(entry.first));
          }
          command = std::make_shared<BCommand>(profile);
        }
        endpoint.accessControls->ReceivedAccessControlSettings(command);
        break;
      }
    }
    CheckNeverWider(world.param->GetAccessControl(), local);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing a peer or the network side sends may throw out of the endpoint.
  return oxfuzz::RunQuietly(0, [&] { Run(data, size); });
}

}  // namespace oxfuzz::session_endpoint_fuzz

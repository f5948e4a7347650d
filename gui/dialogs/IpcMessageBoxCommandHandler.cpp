/*
 * Builds message boxes from channel commands and sends the pressed button back as a reply.
 * HandleIpcCommand accepts the registered types but acts on one of them, passing it to
 * ShowMessageBox, which closes a listed box by id or fills, shows and lists a new one. Texts
 * arrive literally or as ids of localized strings. The button callbacks hold all they need for the
 * reply, so they do not depend on this handler.
 */
#include "gui/dialogs/IpcMessageBoxCommandHandler.h"

#include <optional>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "ipc/CIPCMessageBox.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"

namespace oxgui {
namespace {

using Box = oxshared::CIPCMessageBox;
constexpr std::uint8_t kCommandIdParam = 255;

// Keeps an absent parameter apart from an empty one: a button sent with an empty caption is still
// set.
std::optional<std::wstring> BoxText(const oxhelper::BCommand& command, std::uint8_t id) {
  if (!command.HasParam(id)) return std::nullopt;
  return command.GetParamString(id).second;
}

// The looked-up text of the id parameter, else the text parameter, else empty.
std::wstring TextOrLookedUp(const oxhelper::BCommand& command, std::uint8_t idParam, std::uint8_t textParam) {
  if (const auto textId = BoxText(command, idParam)) return oxhelper::LoadLocalizedString(*textId);
  return BoxText(command, textParam).value_or(std::wstring());
}

}  // namespace

IpcMessageBoxCommandHandler::IpcMessageBoxCommandHandler(std::shared_ptr<oxmodellocator::IBackendRoot> backendRoot,
                                                         std::shared_ptr<oxshared::INetworkSideChannel> channel)
    : m_backendRoot(std::move(backendRoot)),
      m_channel(channel ? std::move(channel) : oxshared::GetProcessNetworkSideChannel()) {}

void IpcMessageBoxCommandHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  // These lists and the true returns of HandleIpcCommand cover the same types, so a type added
  // here needs a case there.
  registrations[oxhelper::kControlCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {
      oxhelper::Control_MessageBox, oxhelper::Control_9, oxhelper::Control_ConnectionWarning, oxhelper::Control_69};
  registrations[kSessionCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {kSessionMessageBox};
}

bool IpcMessageBoxCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  const std::uint8_t type = command->GetCommandType();
  const std::uint8_t commandClass = command->GetCommandClass();
  if (commandClass == kSessionCommandClass) return type == kSessionMessageBox;
  if (commandClass != oxhelper::kControlCommandClass) return false;
  switch (type) {
    // Reported as handled although nothing is shown, like the session message above.
    case oxhelper::Control_9:
    case oxhelper::Control_ConnectionWarning:
    case oxhelper::Control_69:
      return true;
    case oxhelper::Control_MessageBox:
      ShowMessageBox(command);
      return true;
    default:
      return false;
  }
}

void IpcMessageBoxCommandHandler::ShowMessageBox(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::int32_t id = command->GetParamInt(Box::Param_Id).second;
  const std::shared_ptr<COXMessageBoxHandlerGUI> list = COXMessageBoxHandlerGUI::GetInstance();
  if (list && command->GetParamBool(Box::Param_Close).second) {
    // Looks for the origin and id that are set on each box made below.
    list->CloseMessageBox(oxshared::IMessageBox::kOriginChannel, id);
    return;
  }

  const std::shared_ptr<oxshared::IMessageBox> box = CMessageBoxImpl::Create();
  box->SetOrigin(oxshared::IMessageBox::kOriginChannel);
  box->SetId(id);
  box->SetCaption(TextOrLookedUp(*command, Box::Param_CaptionId, Box::Param_Caption));
  box->SetText(TextOrLookedUp(*command, Box::Param_TextId, Box::Param_Text));
  if (command->HasParam(Box::Param_Items)) box->SetItems(command->GetParamVectorOfString(Box::Param_Items).second);

  // The answer goes back only to a sender that named its process type, as
  // the reply to this command.
  const std::shared_ptr<oxshared::INetworkSideChannel> channel = m_channel;
  const std::uint32_t answerTo = command->GetParamUInt(Box::Param_SenderType).second;
  // Without a 4-byte command id, or with sender type 0, the buttons are still made, but with empty
  // callbacks.
  const bool answerable = command->GetParamInt(kCommandIdParam).first == 4 && answerTo != 0;
  for (std::int32_t index = 0; index < 4; ++index) {
    oxshared::IMessageBox::ButtonCallback answer;
    if (answerable) {
      answer = [channel, command, answerTo, id, index] {
        // Built from the received command, which the callback keeps alive until then. The index, 0
        // to 3, tells which slot was pressed, and the id which box.
        oxhelper::BCommand reply(oxhelper::Control_MessageBoxAnswer, oxhelper::kControlCommandClass, *command);
        reply.AddParamInt(Box::kAnswerParamIndex, index);
        reply.AddParamInt(Box::kAnswerParamId, id);
        channel->SendCommand(reply, answerTo);
      };
    }
    const auto offset = static_cast<std::uint8_t>(index);
    // Slot 2, for instance, reads Param_Button0Caption + 2, so the four parameter ids must stay
    // consecutive. Here the literal caption wins over the id, the reverse of TextOrLookedUp.
    if (const auto caption = BoxText(*command, static_cast<std::uint8_t>(Box::Param_Button0Caption + offset))) {
      box->SetButton(index, *caption, std::move(answer));
    } else if (const auto captionId =
                   BoxText(*command, static_cast<std::uint8_t>(Box::Param_Button0CaptionId + offset))) {
      box->SetButton(index, oxhelper::LoadLocalizedString(*captionId), std::move(answer));
    } else if (index == 0) {
      // Slot 0 is filled even when the command names no button, so a box has at least one; slots 1
      // to 3 then stay unset.
      box->SetButton(index, oxhelper::LoadLocalizedString(L"IDS_OK"), std::move(answer));
    }
  }

  // CMessageBoxImpl has empty bodies for the setters from here to SetOptionFlag, so these values
  // are read and passed on but do not change the box.
  if (const std::int32_t timeout = command->GetParamInt(Box::Param_Timeout).second; timeout != 0) {
    box->SetTimeout(static_cast<std::uint32_t>(timeout), command->GetParamInt(Box::Param_DefaultAnswer).second);
  }
  if (command->HasParam(Box::Param_FirstButtonOption)) {
    box->SetFirstButtonOption(command->GetParamInt(Box::Param_FirstButtonOption).second);
  }
  if (command->HasParam(Box::Param_SecondButtonOption)) {
    box->SetSecondButtonOption(command->GetParamInt(Box::Param_SecondButtonOption).second);
  }
  if (command->HasParam(Box::Param_Option)) box->SetOption(command->GetParamInt(Box::Param_Option).second);
  if (command->HasParam(Box::Param_OptionValue)) {
    box->SetOptionValue(command->GetParamUInt(Box::Param_OptionValue).second);
  }
  if (command->HasParam(Box::Param_OptionText)) box->SetOptionText(command->GetParamStringA(Box::Param_OptionText).second);
  if (const auto text = BoxText(*command, Box::Param_ExtraText)) box->SetExtraText(*text);
  if (const auto text = BoxText(*command, Box::Param_FlaggedText)) {
    box->SetFlaggedText(*text, command->GetParamBool(Box::Param_TextFlag).second);
  }
  if (command->HasParam(Box::Param_OptionFlag)) box->SetOptionFlag();

  box->Show();
  // Being listed is what lets a later close command find the box.
  if (list) list->AddMessageBox(box);
}

}  // namespace oxgui

/*
 * Takes the partner's clipboard text from a stream command, announces it through the session's hub
 * and passes it to the registered receiver. The stream for these commands is requested in init,
 * which therefore needs a session. Feature negotiation takes a separate way, through
 * ProcessCommand to the base class.
 */
#include "remotesupport/ClipboardModule_Server.h"

#include <string>
#include <utility>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

ClipboardModule_Server::ClipboardModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                               std::weak_ptr<RSModuleManager_Base> manager)
    : ProvidedFeatureModuleServer(kModuleType, flagsA, flagsB, std::move(manager)) {
  SetProvidedFeatures({kExtendedClipboard});
}

bool ClipboardModule_Server::ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session) {
  // False leaves the command unhandled; a clipboard command counts as handled even when no
  // receiver takes its text.
  if (!command || command->GetCommandType() != kCommandClipboard) return false;
  Received_Clipboard(*command, session);
  return true;
}

bool ClipboardModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command) return false;
  const std::uint8_t type = command->GetCommandType();
  if (type != oxhelper::RSCmdDiscoverProvidedFeatures && type != oxhelper::RSCmdRequestProvidedFeatures) return false;
  return ProcessProvidedFeatureRSCommand(*command, session);
}

bool ClipboardModule_Server::init(const SessionPtr& session) {
  if (!session) {
    oxhelper::LogText(L"ClipboardModule_Server::init: pSession is null", 300);
    return false;
  }
  session->CreateModuleStream(kStreamType);
  return true;
}

void ClipboardModule_Server::SetClipboardUIReceiver(std::weak_ptr<IClipboardUIReceiver> receiver) {
  // Declared outside the locked block, so the replaced weak reference is released after the mutex
  // is unlocked.
  std::weak_ptr<IClipboardUIReceiver> earlier;
  {
    std::lock_guard lock(m_receiverMutex);
    earlier = std::exchange(m_receiver, std::move(receiver));
  }
}

void ClipboardModule_Server::Received_Clipboard(const oxhelper::BCommand& command, const SessionPtr& given) {
  std::wstring text = command.GetParamString(kParamText).second;
  // A missing text parameter is logged but does not end the handling.
  if (!command.HasParam(kParamText)) oxhelper::LogText(L"ClipboardModule_Server::Received_Clipboard: No text set", 70);
  LogVerboseModuleCommand(kCommandClipboard, true, L"", std::to_wstring(text.size()) + L" characters received");

  std::shared_ptr<IClipboardUIReceiver> receiver;
  {
    std::lock_guard lock(m_receiverMutex);
    // The strong reference keeps the receiver alive through the call below, made without the
    // mutex; an expired receiver gives null just as an unset one does.
    receiver = m_receiver.lock();
  }
  if (!receiver) {
    oxhelper::LogText(L"ClipboardModule_Server::Received_Clipboard: No Clipboard Receiver set", 300);
    return;
  }
  const SessionPtr session = given ? given : GetSession();
  // Without a session or hub only the notice is skipped; the text still reaches the receiver.
  if (session && session->GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetString(oxshared::EventParam::MessageText,
                          oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_CLIPBOARD_RECEIVED")));
    properties->SetInt(oxshared::EventParam::SessionId, session->GetSessionID());
    properties->SetInt(oxshared::EventParam::MessageKind, oxshared::RemoteSupportMessageKind::Information);
    properties->SetBool(oxshared::EventParam::NotifyInBackground, true);
    session->GetHub()->FireEvent(oxshared::EventRemoteSupportMessage, properties);
  }
  receiver->SetClipboardText(text);
}

}  // namespace oxremotesupport

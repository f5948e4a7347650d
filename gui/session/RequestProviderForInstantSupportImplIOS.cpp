/*
 * Reports a failed registration by posting the close of the session screen and then building,
 * showing and handing over a message box on the calling thread.
 */
#include "gui/session/RequestProviderForInstantSupportImplIOS.h"

#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCall.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "gui/session/IServiceSessionScreenOwner.h"

namespace oxgui {

namespace {

// The box's one button: OK.
constexpr std::int32_t kButtonOk = 1;

}  // namespace

void RequestProviderForInstantSupportImplIOS::ShowError(const std::wstring& text) {
  // The close is only queued, so the box may be shown before it runs; the owner is looked up at
  // that time, and none means nothing to close.
  oxshared::MainThreadCall::Post([] {
    if (const auto owner = IServiceSessionScreenOwner::GetInstance()) owner->closeKQServiceSessionViewController();
  });
  const std::shared_ptr<oxshared::IMessageBox> box = CMessageBoxImpl::Create(
      oxhelper::LoadLocalizedString(std::string_view("IDS_UNABLE_TO_CONNECT")), text, kButtonOk, 0, 0, 0, false, 0);
  box->Show();
  if (const auto handler = COXMessageBoxHandlerGUI::GetInstance()) {
    handler->AddMessageBox(box);
  } else {
    oxhelper::LogText(L"MessageBoxGuiHandler not initialized!", 200);
  }
}

}  // namespace oxgui

/*
 * Picks a store page from the edition number and asks the platform to open it. OpenStore relies on
 * an empty link from StoreLinkForEdition to mean that there is nothing to open.
 */
#include "app/UpdateApp.h"

#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "platform/Application.h"

namespace oxapplication {

namespace {

constexpr char kThisApplication[] = "https://apps.invalid/app/oxbrindle-quick-support";
constexpr char kHostApplication[] = "https://apps.invalid/app/oxbrindle-host";
constexpr char kRemoteControlApplication[] = "https://apps.invalid/app/oxbrindle-remote-control";
constexpr char kMeetingApplication[] = "https://apps.invalid/app/oxbrindle-meeting";

}  // namespace

std::string UpdateApp::StoreLinkForEdition(std::uint32_t edition) {
  // Editions may share a page: 10, 11 and 20 all give the host application's link, while an
  // unlisted number such as 12 gives an empty string.
  switch (edition) {
    case 21:
    case 27:
      return kThisApplication;
    case 10:
    case 11:
    case 20:
      return kHostApplication;
    case 28:
      return kRemoteControlApplication;
    case 23:
      return kMeetingApplication;
    default:
      return {};
  }
}

void UpdateApp::OpenStore() {
  if (const auto messages = oxgui::COXMessageBoxHandlerGUI::GetInstance()) messages->AddMessageBox(nullptr);
  const std::string link = StoreLinkForEdition(oxhelper::GetEdition());
  // An empty link is never passed to the platform; it and a refused openURL end in the same log
  // line.
  if (link.empty() || !oxplatform::Application::Shared().openURL(link)) {
    oxhelper::LogText(L"UpdateApp::OpenStore: Failed no URL!", 300);
  }
}

}  // namespace oxapplication

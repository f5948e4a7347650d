/*
 * Answers a partner's request for a screenshot of this device. ProcessCommand accepts the request
 * command and calls RequestScreenshot, which shows the user a prompt through the event hub and
 * registers this module with the loader. The loader later calls ReceivedScreenshot, which builds
 * the response command and sends it on the module's stream. That stream is created in init, so
 * init has to come before any response. Errors and empty images still produce a response, but a
 * module that is not started sends none.
 */
#include "remotesupport/screen/CScreenshotModule_Server.h"

#include <boost/format.hpp>

#include <string>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "platform/PhotoLibrary.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/screen/CScreenshotLoaderiOS.h"

namespace oxremotesupport {
namespace {

constexpr std::uint8_t kRemoteSupportClass = 12;
constexpr std::uint8_t kParamResult = 1;
constexpr std::uint8_t kParamImage = 4;
constexpr std::uint8_t kParamFormat = 5;
constexpr std::uint8_t kParamWidth = 6;
constexpr std::uint8_t kParamHeight = 7;
constexpr std::int32_t kResultScreenshot = 1;
constexpr std::int32_t kResultNone = 2;

// The session's hub, else the process's (a module without session still tells the user).
std::shared_ptr<oxshared::CEventHub> HubOf(const RSModule::SessionPtr& session) {
  if (session && session->GetHub()) return session->GetHub();
  return oxshared::CEventHub::GetInstance();
}

// Builds the properties shared by the module's chat-view lines: localized text, session id and
// message kind. Callers add the optional flags themselves.
std::shared_ptr<oxshared::CEventProperties> Line(const wchar_t* textId, std::int32_t sessionId, std::int32_t kind) {
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetString(oxshared::EventParam::MessageText, oxhelper::LoadLocalizedString(std::wstring_view(textId)));
  properties->SetInt(oxshared::EventParam::SessionId, sessionId);
  properties->SetInt(oxshared::EventParam::MessageKind, kind);
  return properties;
}

}  // namespace

CScreenshotModule_Server::CScreenshotModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                                   std::weak_ptr<RSModuleManager_Base> manager,
                                                   std::shared_ptr<IScreenshotLoader> loader)
    : RSModule(kModuleType, flagsA, flagsB, std::move(manager)),
      m_loader(loader ? std::move(loader) : GetScreenshotLoader()) {}

CScreenshotModule_Server::~CScreenshotModule_Server() {
  // A module that goes while it is the loader's receiver takes its request with it.
  if (m_loader) m_loader->RemoveReceiver(weak_from_this());
}

// Refuses to initialize without a session, because the stream that ReceivedScreenshot sends on is
// created from it.
bool CScreenshotModule_Server::init(const SessionPtr& session) {
  if (!session) return false;
  session->CreateModuleStream(kStreamType);
  return true;
}

bool CScreenshotModule_Server::start(const SessionPtr&) { return true; }

bool CScreenshotModule_Server::stop(const SessionPtr&) { return true; }

bool CScreenshotModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& session) {
  // False tells the caller that the command was not handled here. True means only that the request
  // was placed: the screenshot comes later, through ReceivedScreenshot.
  if (!command || command->GetCommandType() != oxhelper::RSCmdRequestScreenshot) return false;
  RequestScreenshot(session);
  return true;
}

void CScreenshotModule_Server::RequestScreenshot(const SessionPtr& given) {
  // The session passed in wins over the module's own. With neither, the prompt still goes out, on
  // the process's hub and with session id -1.
  const SessionPtr session = given ? given : GetSession();
  auto properties = Line(L"IDS_TAKE_SCREENSHOT", session ? session->GetSessionID() : -1,
                         oxshared::RemoteSupportMessageKind::ScreenshotRequest);
  properties->SetBool(oxshared::EventParam::MessageAction, true);
  properties->SetBool(oxshared::EventParam::NotifyInBackground, true);
  // The prompt is fired before the loader is asked, because the loader can answer within the call
  // when the library refuses access. The other way round, the user could see the refusal before
  // the prompt.
  HubOf(session)->FireEvent(oxshared::EventRemoteSupportMessage, properties);
  // shared_from_this needs the module to be owned by a shared_ptr, so a request must not be made
  // from a constructor.
  m_loader->LoadScreenshot(std::static_pointer_cast<CScreenshotModule_Server>(shared_from_this()));
}

void CScreenshotModule_Server::ReceivedScreenshot(const oxhelper::ByteArrayTuple& image, std::int32_t width,
                                                  std::int32_t height, long error) {
  // An answer can arrive long after the request, since it waits for the user. If the module is not
  // running by then, the picture is dropped and no response is sent.
  if (GetRunState() != RunState_Started) return;
  // Neither branch returns: after telling the user or logging, the code goes on to the response,
  // so the partner is answered too. Only denied access gets a line for the user, and every other
  // code, restricted access included, is just logged.
  if (error != 0) {
    if (error == oxplatform::PhotoLibrary::kErrorAccessDenied) {
      auto properties =
          Line(L"IDS_FT_ALLOW_OX_TO_SHOW_PHOTOS", GetSessionID(), oxshared::RemoteSupportMessageKind::Information);
      properties->SetBool(oxshared::EventParam::NotifyInBackground, true);
      HubOf(GetSession())->FireEvent(oxshared::EventRemoteSupportMessage, properties);
    } else {
      oxhelper::LogFormatted(
          boost::wformat(L"ScreenshotModule_Server: unknown error with errorcode (%1%) occured ") % error, 300);
    }
  }
  oxhelper::BCommand response(oxhelper::RSCmdRequestScreenshotResponse, kRemoteSupportClass,
                              std::shared_ptr<const oxhelper::BCommand>());
  // The image decides the result, not the error code. A picture that decoded but could not be
  // scaled arrives with error 0 and no bytes, and so takes the other branch.
  if (image.first != 0 && image.second) {
    response.AddParamByteArray(kParamImage, image);
    response.AddParamInt(kParamFormat, kImageFormat);
    response.AddParamInt(kParamResult, kResultScreenshot);
    // Width and height are the size in points from the watcher, matching the scaled PNG rather
    // than the device's pixels.
    response.AddParamInt(kParamWidth, width);
    response.AddParamInt(kParamHeight, height);
    const SessionPtr session = GetSession();
    HubOf(session)->FireEvent(oxshared::EventRemoteSupportMessage,
                              Line(L"IDS_SCREENSHOT_SENT", session ? session->GetSessionID() : -1,
                                   oxshared::RemoteSupportMessageKind::Information));
  } else {
    // The result is the only parameter here, so the partner has to read it before looking for an
    // image or a size.
    response.AddParamInt(kParamResult, kResultNone);
  }
  const std::int32_t sent = TrySendModuleCommand(response, kStreamType);
  // A response that could not be handed over is logged and not tried again. The request has been
  // used up by then, so the partner would have to ask anew.
  if (sent != Send_Handed) {
    oxhelper::LogFormatted(boost::wformat(L"ScreenshotModule_Server: error occurred while sending command: %1% error:%2%") %
                               int{oxhelper::RSCmdRequestScreenshotResponse} % sent,
                           300);
  }
}

}  // namespace oxremotesupport

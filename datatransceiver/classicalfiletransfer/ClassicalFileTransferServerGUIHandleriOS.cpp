#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferServerGUIHandleriOS.h"

#include <utility>

#include <boost/format.hpp>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/PlatformNotifications.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "datatransceiver/FileTransferProgress.h"
#include "datatransceiver/TransferDirection.h"
#include "datatransceiver/files/File.h"

namespace oxdatatransceiver {

namespace {

// The current file's full path and the last element of its name.
struct ClassicalFileTransferServerGUIHandlerFile {
  std::string path;
  std::wstring name;
};

ClassicalFileTransferServerGUIHandlerFile ServerGUIHandlerCurrentFileOf(const FileTransferProgress& progress) {
  ClassicalFileTransferServerGUIHandlerFile current;
  current.path = progress.GetCurrentFilePath();
  if (const std::shared_ptr<File> file = progress.GetCurrentFile()) {
    current.name = oxhelper::Utf82WString(ClassicalFileTransferServerGUIHandleriOS::LastNameElement(file->GetPath()), true);
  }
  return current;
}

}  // namespace

ClassicalFileTransferServerGUIHandleriOS::ClassicalFileTransferServerGUIHandleriOS(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

std::string ClassicalFileTransferServerGUIHandleriOS::LastNameElement(const std::string& name) {
  if (!name.empty() && name.back() == '/') return ".";
  const std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::wstring ClassicalFileTransferServerGUIHandleriOS::Localized(const wchar_t* textId) const {
  if (m_collaborators.localized) return m_collaborators.localized(textId);
  return oxhelper::LoadLocalizedString(std::wstring_view(textId));
}

void ClassicalFileTransferServerGUIHandleriOS::FireMessage(std::int32_t kind, const std::wstring& text,
                                                           const std::string& path) const {
  const std::shared_ptr<oxshared::CEventHub> hub =
      m_collaborators.hub ? m_collaborators.hub() : oxshared::CEventHub::GetInstance();
  if (!hub) return;
  auto properties = std::make_shared<oxshared::CEventProperties>();
  properties->SetInt(oxshared::EventParam::SessionId, m_collaborators.sessionId);
  properties->SetString(oxshared::EventParam::MessageText, text);
  properties->SetString(oxshared::EventParam::MessageAction, oxhelper::Utf82WString(path, true));
  properties->SetInt(oxshared::EventParam::MessageKind, kind);
  hub->FireEvent(oxshared::EventRemoteSupportMessage, properties);
}

void ClassicalFileTransferServerGUIHandleriOS::OnFileCompleted(const std::shared_ptr<FileTransferProgress>& progress,
                                                               const std::string&, const std::string&, std::int32_t) {
  // A received file has its own line (status 8): a line here would be an
  // empty one for every file received.
  if (!progress || progress->GetDirection() != TransferDirection::Sending) return;
  const ClassicalFileTransferServerGUIHandlerFile current = ServerGUIHandlerCurrentFileOf(*progress);
  FireMessage(kKindFileSent, Localized(L"IDS_FILE_HAS_BEEN_SENT") + L" " + current.name, current.path);
}

void ClassicalFileTransferServerGUIHandleriOS::OnTransferStatus(std::int32_t statusType,
                                                                const std::shared_ptr<FileTransferProgress>& progress,
                                                                std::int32_t) {
  if (statusType != kStatusFileDone || !progress || progress->GetDirection() != TransferDirection::Receiving) return;
  const ClassicalFileTransferServerGUIHandlerFile current = ServerGUIHandlerCurrentFileOf(*progress);
  const std::wstring text = Localized(L"IDS_FILE_RECEIVED");
  FireMessage(kKindFileReceived, text, current.path);
  const std::shared_ptr<oxshared::IPlatformNotifications> notifications =
      m_collaborators.notifications ? m_collaborators.notifications() : oxshared::GetPlatformNotifications();
  if (notifications) notifications->Notify((boost::wformat(L"%1% %2%") % text % current.name).str(), 0);
}

void ClassicalFileTransferServerGUIHandleriOS::QueryIncomingTransfer(const std::vector<std::string>&,
                                                                     const std::string&,
                                                                     ClassicalFileTransferServerAnswer answer) {
  if (answer) answer(kRefused);
}

void ClassicalFileTransferServerGUIHandleriOS::QueryOutgoingTransfer(const std::vector<std::string>&,
                                                                     const std::string&,
                                                                     ClassicalFileTransferServerAnswer answer) {
  if (answer) answer(kRefused);
}

void ClassicalFileTransferServerGUIHandleriOS::QueryDelete(const std::vector<std::string>&, const std::string&,
                                                           ClassicalFileTransferServerAnswer answer) {
  if (answer) answer(kRefused);
}

void ClassicalFileTransferServerGUIHandleriOS::QueryRename(const std::string&, const std::string&,
                                                           ClassicalFileTransferServerAnswer answer) {
  if (answer) answer(kRefused);
}

void ClassicalFileTransferServerGUIHandleriOS::QueryCreateDirectory(const std::string&,
                                                                    ClassicalFileTransferServerAnswer answer) {
  if (answer) answer(kRefused);
}

}  // namespace oxdatatransceiver

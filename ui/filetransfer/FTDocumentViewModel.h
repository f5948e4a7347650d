#pragma once
// The document screen's model: the element shown (none when the screen was
// given only an address, as the chat does for a received file), its address
// ("local" or "assets-library") and the file-transfer session it was opened
// in, if any.
#include <memory>
#include <optional>
#include <string>

#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTSession.h"
#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTDocumentViewModel {
 public:
  FTDocumentViewModel() = default;
  static std::shared_ptr<FTDocumentViewModel> initWithFile(std::shared_ptr<FTElement> file);

  const std::shared_ptr<FTElement>& file() const { return m_file; }
  const std::optional<FTURL>& fileUrl() const { return m_fileUrl; }
  void setFileUrl(FTURL url) { m_fileUrl = std::move(url); }
  const std::shared_ptr<FTSession>& session() const { return m_session; }
  bool hasSession() const { return m_hasSession; }
  void setSession(std::shared_ptr<FTSession> session);
  // The element's name; none without an element.
  std::optional<std::string> fileName() const;

 private:
  std::shared_ptr<FTElement> m_file;
  std::optional<FTURL> m_fileUrl;
  std::shared_ptr<FTSession> m_session;
  bool m_hasSession = false;
};

}  // namespace oxgui

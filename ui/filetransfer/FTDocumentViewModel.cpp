#include "ui/filetransfer/FTDocumentViewModel.h"

#include <utility>

namespace oxgui {

std::shared_ptr<FTDocumentViewModel> FTDocumentViewModel::initWithFile(std::shared_ptr<FTElement> file) {
  auto model = std::make_shared<FTDocumentViewModel>();
  if (file) model->m_fileUrl = file->url();
  model->m_file = std::move(file);
  return model;
}

void FTDocumentViewModel::setSession(std::shared_ptr<FTSession> session) {
  m_hasSession = session != nullptr;
  m_session = std::move(session);
}

std::optional<std::string> FTDocumentViewModel::fileName() const {
  if (!m_file) return std::nullopt;
  return m_file->fileName();
}

}  // namespace oxgui

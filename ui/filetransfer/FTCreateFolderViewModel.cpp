/*
 * Proposes an unused folder name once, at construction, from the rows handed in, and later passes
 * the chosen name on as a request for a new directory. The rows are the model's own list, so
 * entries added to the folder afterwards do not change the proposal.
 */
#include "ui/filetransfer/FTCreateFolderViewModel.h"

#include <cstddef>
#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/PlatformString.h"
#include "ui/filetransfer/FTFileNameCheck.h"

namespace oxgui {

namespace {

std::string NewFolderCandidate(std::size_t number) {
  const auto text = oxhelper::StringWithFormatId(
      oxplatform::PlatformString::StringWithUtf8("IDS_FT_NAME_FOR_NEW_FOLDER"),
      {oxplatform::PlatformString::StringWithUtf8(std::to_string(number))});
  // The fallback carries the number as well: candidates have to differ, or the search in
  // proposeFolderName would not end.
  return text ? text->ToUtf8() : "IDS_FT_NAME_FOR_NEW_FOLDER " + std::to_string(number);
}

}  // namespace

FTCreateFolderViewModel::FTCreateFolderViewModel(std::shared_ptr<FTFileManipulator> fileManipulator, FTURL url,
                                                 std::vector<std::shared_ptr<FTElement>> fileList)
    : m_fileManipulator(std::move(fileManipulator)), m_url(std::move(url)), m_fileList(std::move(fileList)) {
  m_proposedFolderName = proposeFolderName();
}

std::string FTCreateFolderViewModel::proposeFolderName() const {
  // At most one candidate per row is taken, so the search ends by the list's
  // size plus one.
  for (std::size_t number = 1;; ++number) {
    std::string candidate = NewFolderCandidate(number);
    bool taken = false;
    for (const auto& element : m_fileList) {
      // Null rows are skipped. With rows named like candidates 1 and 3, the search returns
      // candidate 2.
      if (element && element->fileName() == candidate) {
        taken = true;
        break;
      }
    }
    if (!taken) return candidate;
  }
}

void FTCreateFolderViewModel::createFolder(const std::string& name, const FTErrorBlock& errorBlock) {
  if (!FTFileNameCheck::isAcceptableFileName(name)) {
    if (errorBlock) errorBlock(FTFileNameCheck::invalidFileNameError());
    return;
  }
  // Without a manipulator nothing happens, and the error callback is not called either.
  if (m_fileManipulator) m_fileManipulator->requestNewDirectory(m_url.URLByAppendingPathComponent(name), errorBlock);
}

}  // namespace oxgui

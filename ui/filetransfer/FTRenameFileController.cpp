/*
 * Builds the rename alert by passing the shared file-name dialog its title key, the current name
 * and the caller's block.
 */
#include "ui/filetransfer/FTRenameFileController.h"

#include <utility>

#include "ui/filetransfer/FTCreateFolderController.h"

namespace oxgui {

std::shared_ptr<oxplatform::AlertController> FTRenameFileController::renameFileDialogWithBlock(
    NameBlock block, const std::string& initialFileName) {
  return MakeFileNameDialog("IDS_FT_RENAME_TITLE", initialFileName, std::move(block));
}

}  // namespace oxgui

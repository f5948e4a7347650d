/*
 * Builds the sheet from plain callbacks: a block is wrapped in a handler that ignores the action
 * it is given, and the two flags decide which entries go in. No state is kept between calls, and
 * the finished sheet is returned without being shown, so presenting it is up to the caller.
 */
#include "ui/filetransfer/FTActionsController.h"

#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/PlatformString.h"
#include "platform/ui/ViewController.h"

namespace oxgui {

namespace {

std::shared_ptr<oxplatform::AlertAction> SheetAction(const char* titleId, oxplatform::AlertActionStyle style,
                                                FTActionsController::Block block) {
  oxplatform::AlertAction::Handler handler;
  // An empty block is not wrapped: calling an empty std::function throws, while an empty handler
  // lets "IDS_CANCEL" go in without any work of its own.
  if (block) handler = [block = std::move(block)](oxplatform::AlertAction&) { block(); };
  return oxplatform::AlertAction::actionWithTitle(oxhelper::TLC(titleId), style, std::move(handler));
}

}  // namespace

std::shared_ptr<oxplatform::AlertController> FTActionsController::actionsControllerWithEditBlock(
    Block editBlock, Block createFolderBlock, Block disconnectBlock, bool canEdit, bool hasSession) {
  using oxplatform::AlertActionStyle;
  auto sheet = oxplatform::AlertController::alertControllerWithTitle(oxhelper::TLC("IDS_TB_ACTIONS_TITLE"),
                                                                     oxplatform::PlatformString::StringWithUtf8(""),
                                                                     oxplatform::AlertControllerStyle::ActionSheet);
  // With the flag off, both editing blocks are simply dropped along with the call's parameters.
  if (canEdit) {
    sheet->addAction(SheetAction("IDS_FT_EDIT", AlertActionStyle::Default, std::move(editBlock)));
    sheet->addAction(SheetAction("IDS_FT_CREATE_FOLDER", AlertActionStyle::Default, std::move(createFolderBlock)));
  }
  if (hasSession) {
    sheet->addAction(SheetAction("IDS_FT_DISCONNECT", AlertActionStyle::Destructive, std::move(disconnectBlock)));
  }
  sheet->addAction(SheetAction("IDS_CANCEL", AlertActionStyle::Cancel, {}));
  sheet->setModalPresentationStyle(oxplatform::ModalPresentationStyle::Popover);
  return sheet;
}

}  // namespace oxgui

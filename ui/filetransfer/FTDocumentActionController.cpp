/*
 * Puts together the sheet from which a document is mailed or opened elsewhere, and leaves
 * presenting it to the caller. The choices reach the caller through the two blocks, which
 * DocumentSheetAction wraps into handlers.
 */
#include "ui/filetransfer/FTDocumentActionController.h"

#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/PlatformString.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"

namespace oxgui {

namespace {

std::shared_ptr<oxplatform::AlertAction> DocumentSheetAction(const char* titleId, oxplatform::AlertActionStyle style,
                                                     FTDocumentActionController::Block block) {
  oxplatform::AlertAction::Handler handler;
  // An empty block leaves the handler empty. Wrapping it regardless would give a handler that
  // throws std::bad_function_call when the action is chosen.
  if (block) handler = [block = std::move(block)](oxplatform::AlertAction&) { block(); };
  return oxplatform::AlertAction::actionWithTitle(oxhelper::TLC(titleId), style, std::move(handler));
}

}  // namespace

std::shared_ptr<oxplatform::AlertController> FTDocumentActionController::actionsControllerWithMailBlock(
    Block mailBlock, Block shareBlock) {
  using oxplatform::AlertActionStyle;
  auto sheet = oxplatform::AlertController::alertControllerWithTitle(oxhelper::TLC("IDS_TB_ACTIONS_TITLE"),
                                                                     oxplatform::PlatformString::StringWithUtf8(""),
                                                                     oxplatform::AlertControllerStyle::ActionSheet);
  sheet->addAction(DocumentSheetAction("IDS_CANCEL", AlertActionStyle::Cancel, {}));
  // Without mail on the device the mail block is dropped unused.
  if (oxplatform::MailComposeViewController::canSendMail()) {
    sheet->addAction(DocumentSheetAction("IDS_FT_SEND_FILE_VIA_EMAIL", AlertActionStyle::Default, std::move(mailBlock)));
  }
  sheet->addAction(DocumentSheetAction("IDS_FT_OPEN_FILE_IN", AlertActionStyle::Default, std::move(shareBlock)));
  // A popover needs an anchor, which the caller sets before presenting; FTDocumentViewController
  // uses the tapped bar item.
  sheet->setModalPresentationStyle(oxplatform::ModalPresentationStyle::Popover);
  return sheet;
}

}  // namespace oxgui

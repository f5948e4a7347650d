/*
 * Checks the file list's row: the name, icon and detail line it takes from its view model, and the
 * button whose image depends on the clipboard and on edit mode. Cells are built directly and never
 * placed in a table or window, so a test calls the layout pass itself where it matters. Outside
 * edit mode a tap toggles the mark in the clipboard, and the rows learn of it through their
 * models; in edit mode the tap goes to the delegate instead. The Accessory helper reduces the
 * button to one word, which the tests compare after each step.
 */
#include "ui/filetransfer/FTElementTableViewCell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Bundle.h"
#include "platform/Image.h"
#include "tests/support/UiDriver.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTElementViewModel.h"
#include "ui/filetransfer/FTFileSize.h"
#include "ui/filetransfer/FTFiletransferIcons.h"

namespace oxtest::ft_element_table_view_cell_test {

namespace {

using namespace oxplatform;
using oxgui::FTClipboard;
using oxgui::FTElement;
using oxgui::FTElementTableViewCell;
using oxgui::FTElementViewModel;
using oxgui::FTURL;

std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }
std::string T(const char* id) { return Text(oxhelper::TLC(id)); }

class RecordingDelegate : public oxgui::FTElementTableViewCellDelegate {
 public:
  // Stores the address of the cell that asked, so a test can tell which row it was and how often
  // it asked.
  void showRenameDialog(FTElementTableViewCell& cell) override { asked.push_back(&cell); }
  std::vector<FTElementTableViewCell*> asked;
};

class FTElementTableViewCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::ResetTranslationForTesting();
    oxhelper::SetBundleForTranslation(Bundle::mainBundle());
    // Made anew for each test, so marks don't carry over from one test to the next.
    clipboard = std::make_shared<FTClipboard>();
  }
  void TearDown() override { oxhelper::ResetTranslationForTesting(); }

  // Puts the entry at "/d/" plus its name, the path that tests use to mark it by hand. Without a
  // board argument the model joins the fixture's clipboard.
  std::shared_ptr<FTElementViewModel> Model(std::uint32_t kind, const std::string& name, std::uint64_t size = 0,
                                            std::shared_ptr<FTClipboard> board = nullptr) {
    auto element = std::make_shared<FTElement>(kind, FTURL::localURLWithPath("/d/" + name), name, size);
    return std::make_shared<FTElementViewModel>(element, board ? board : clipboard);
  }
  std::shared_ptr<FTElementTableViewCell> Cell(std::shared_ptr<FTElementViewModel> model) {
    auto cell = std::make_shared<FTElementTableViewCell>("cell");
    cell->setViewModel(std::move(model));
    return cell;
  }
  // The accessory's image name, "hidden" when the button is.
  static std::string Accessory(const FTElementTableViewCell& cell) {
    // Checked first because a hidden button may still carry an image, which would say nothing
    // about what the user sees.
    if (cell.accessoryButton()->isHidden()) return "hidden";
    const auto image = cell.accessoryButton()->imageForState(ControlState::kNormal);
    return image ? image->name() : "(none)";
  }

  UiDriver driver;
  std::shared_ptr<FTClipboard> clipboard;
};

TEST_F(FTElementTableViewCellTest, TheRowShowsNameIconAndTheDetailLineByKind) {
  struct Case {
    std::uint32_t kind;
    std::string name;
    std::uint64_t size;
    std::string detail;  // a text id, or the size's text when empty
  };
  // The sizes given for the folder and the drive must not show: their detail line names the kind
  // instead. Files and photos show the size, down to a file of 0 bytes.
  const Case cases[] = {
      {FTElement::kFolder, "Docs", 4096, "IDS_FT_STRING_FOLDER"},
      {FTElement::kSpecialFolder, "Desktop", 0, "IDS_FT_STRING_FOLDER"},
      {FTElement::kAlbum, "Trip", 0, "IDS_FT_STRING_FOLDER"},
      {FTElement::kDrive, "C:", 1u << 30, "IDS_FT_EXPLORER_DRIVE"},
      {FTElement::kFile, "empty.txt", 0, ""},
      {FTElement::kFile, "big.pdf", 3u << 20, ""},
      {FTElement::kPhoto, "IMG_1.JPG", 2048, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cell = Cell(Model(c.kind, c.name, c.size));
    EXPECT_EQ(Text(cell->fileNameTitleLabel()->text()), c.name);
    const auto icon = cell->fileImageView()->image();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->name(), oxgui::FTFiletransferIcons::imageNameFromFileType(c.kind, c.name));
    const std::string detail = Text(cell->fileDetailLabel()->text());
    if (c.detail.empty()) {
      EXPECT_EQ(detail, Text(oxgui::FTFileSize::readableFileSizeStringForBytes(c.size)));
    } else {
      EXPECT_EQ(detail, T(c.detail.c_str()));
      // The check above uses the same lookup on both sides, so it would also pass if an unknown id
      // came back unchanged. This one rules that out.
      EXPECT_NE(detail, c.detail);
    }
  }
  // A fixed text, as the size checks in the loop compare the formatter's output only with itself.
  EXPECT_EQ(Text(Cell(Model(FTElement::kFile, "0.bin", 0))->fileDetailLabel()->text()), "0.00 Bytes");
}

TEST_F(FTElementTableViewCellTest, TheButtonMarksAndEveryRowOfTheElementFollows) {
  // Two separate elements and models, joined just by an equal path and the same clipboard. A tap
  // on either row must therefore reach the other through the clipboard.
  const auto first = Cell(Model(FTElement::kFile, "a.txt"));
  const auto second = Cell(Model(FTElement::kFile, "a.txt"));
  EXPECT_EQ(Accessory(*first), "deselected");
  ASSERT_TRUE(driver.TapButton(*first->accessoryButton()));
  EXPECT_TRUE(clipboard->isFileInClipboard(FTURL::localURLWithPath("/d/a.txt")));
  EXPECT_EQ(Accessory(*first), "selected");
  EXPECT_EQ(Accessory(*second), "selected");
  ASSERT_TRUE(driver.TapButton(*second->accessoryButton()));
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_EQ(Accessory(*first), "deselected");
  EXPECT_EQ(Accessory(*second), "deselected");

  // The partner's entries marked: a device row hides its button.
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:\\x"));
  EXPECT_EQ(Accessory(*first), "hidden");
  clipboard->resetClipboard();
  EXPECT_EQ(Accessory(*first), "deselected");
}

TEST_F(FTElementTableViewCellTest, EditModeShowsRenameAndATapAsksTheDelegate) {
  const auto delegate = std::make_shared<RecordingDelegate>();
  const auto cell = Cell(Model(FTElement::kFile, "a.txt"));
  cell->setDelegate(delegate);
  // Hidden by the clipboard rule, marked or not: edit mode shows "rename".
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:\\x"));
  ASSERT_EQ(Accessory(*cell), "hidden");
  cell->setEditing(true);
  EXPECT_EQ(Accessory(*cell), "rename");
  clipboard->resetClipboard();
  // The row's own file is now marked, which outside edit mode would give "selected"; the rename
  // image has to win.
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/d/a.txt"));
  EXPECT_EQ(Accessory(*cell), "rename");
  ASSERT_TRUE(driver.TapButton(*cell->accessoryButton()));
  EXPECT_EQ(delegate->asked, std::vector<FTElementTableViewCell*>{cell.get()});
  // Still 1: the tap asked for a rename and did not take the mark away.
  EXPECT_EQ(clipboard->itemCount(), 1u);
  cell->setEditing(false);
  EXPECT_EQ(Accessory(*cell), "selected");

  // The table sets the base's flag: the next layout pass shows the mode.
  static_cast<TableViewCell&>(*cell).setEditing(true);
  cell->layoutSubviews();
  EXPECT_EQ(Accessory(*cell), "rename");
  static_cast<TableViewCell&>(*cell).setEditing(false);
  cell->layoutSubviews();
  EXPECT_EQ(Accessory(*cell), "selected");

  // Without a delegate the tap does nothing.
  cell->setEditing(true);
  // Cleared while the delegate still exists, so an entry after the tap could only come from that
  // tap.
  delegate->asked.clear();
  cell->setDelegate(nullptr);
  ASSERT_TRUE(driver.TapButton(*cell->accessoryButton()));
  EXPECT_TRUE(delegate->asked.empty());
}

TEST_F(FTElementTableViewCellTest, AReusedCellIgnoresItsOldModel) {
  // The old and the new model sit on different clipboards, so a change to one board can be told
  // apart from a change to the other.
  const auto otherBoard = std::make_shared<FTClipboard>();
  const auto old = Model(FTElement::kFile, "old.txt", 0, otherBoard);
  const auto cell = Cell(old);
  cell->setViewModel(Model(FTElement::kFile, "new.txt"));
  EXPECT_EQ(Text(cell->fileNameTitleLabel()->text()), "new.txt");
  otherBoard->addFileToClipboard(FTURL::remoteURLWithPath("C:\\x"));
  // Proves that the old model did react and is still alive, so the cell's silence comes from
  // having let go of it.
  ASSERT_FALSE(old->showClipboardButton());
  otherBoard->resetClipboard();
  otherBoard->addFileToClipboard(FTURL::localURLWithPath("/d/old.txt"));
  ASSERT_TRUE(old->isFileInClipboard());
  // The old model would show "selected" here, so "deselected" can only come from the new one.
  EXPECT_EQ(Accessory(*cell), "deselected");
  // The counterpart: a change on the new model's clipboard does reach the cell.
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:\\x"));
  EXPECT_EQ(Accessory(*cell), "hidden");
}

}  // namespace

}  // namespace oxtest::ft_element_table_view_cell_test

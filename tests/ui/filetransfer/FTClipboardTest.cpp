/*
 * Checks the clipboard that collects marked files: its contents, its mode, and the change notices
 * it sends. A record watches three properties and writes each notice as "name=value", so a test
 * can compare both the order of the notices and the values seen at that moment. Taking the record
 * also empties it, so each comparison covers only what happened since the last one. In these tests
 * the mode is 0 for an empty clipboard, 1 after a local file or photo was added and 2 after a
 * remote one.
 */
#include "ui/filetransfer/FTClipboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/filetransfer/ObservationRecord.h"

namespace oxtest::ft_clipboard_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTURL;
using Seen = std::vector<std::string>;

class FTClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record.Watch<FTClipboard>(clipboard, "itemCount", [](FTClipboard& c) { return std::to_string(c.itemCount()); });
    record.Watch<FTClipboard>(clipboard, "hasFiles", [](FTClipboard& c) { return c.hasFiles() ? "true" : "false"; });
    record.Watch<FTClipboard>(clipboard, "mode", [](FTClipboard& c) { return std::to_string(c.mode()); });
  }

  std::shared_ptr<FTClipboard> clipboard = std::make_shared<FTClipboard>();
  // Declared after the clipboard and therefore destroyed before it, so the watched object is still
  // alive when the record goes away.
  ObservationRecord record;
};

TEST_F(FTClipboardTest, ANewClipboardIsEmpty) {
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_FALSE(clipboard->hasFiles());
  EXPECT_EQ(clipboard->mode(), 0u);
  EXPECT_TRUE(clipboard->clipboardItems().empty());
}

TEST_F(FTClipboardTest, AddingAndRemovingAnnounceCountFilesAndModeInThatOrder) {
  const FTURL remote = FTURL::remoteURLWithPath("C:/a");
  clipboard->addFileToClipboard(remote);
  EXPECT_EQ(record.Take(), (Seen{"itemCount=1", "hasFiles=true", "mode=2"}));
  // A trailing slash makes no difference to a remote address, but the same path on the local side
  // is a different file.
  EXPECT_TRUE(clipboard->isFileInClipboard(FTURL::remoteURLWithPath("C:/a/")));
  EXPECT_FALSE(clipboard->isFileInClipboard(FTURL::localURLWithPath("C:/a")));

  // The same address again: one entry, no notice.
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/a/"));
  EXPECT_EQ(clipboard->itemCount(), 1u);
  EXPECT_TRUE(record.Take().empty());

  // Removing what is not held: nothing.
  clipboard->removeFileFromClipboard(FTURL::remoteURLWithPath("C:/b"));
  EXPECT_TRUE(record.Take().empty());

  clipboard->removeFileFromClipboard(remote);
  // Removing the last file sets the mode back to 0, so all three properties are announced.
  EXPECT_EQ(record.Take(), (Seen{"itemCount=0", "hasFiles=false", "mode=0"}));
  EXPECT_FALSE(clipboard->isFileInClipboard(remote));
}

TEST_F(FTClipboardTest, TheListKeepsTheOrderOfMarkingAndTheModeComesFromTheAddressAddedLast) {
  const FTURL photo = FTURL::assetURLWithPath("assets-library://asset/a.png");
  const FTURL local = FTURL::localURLWithPath("/d/b");
  const FTURL remote = FTURL::remoteURLWithPath("c");
  clipboard->addFileToClipboard(photo);
  EXPECT_EQ(clipboard->mode(), 1u);
  clipboard->addFileToClipboard(local);
  clipboard->addFileToClipboard(remote);  // not refused here: the rows keep the sides apart
  EXPECT_EQ(clipboard->mode(), 2u);
  EXPECT_EQ(clipboard->clipboardItems(), (std::vector<FTURL>{photo, local, remote}));
  // Throws away the notices of the three additions so that the next comparison sees only the
  // removal.
  record.Take();

  clipboard->removeFileFromClipboard(local);
  EXPECT_EQ(clipboard->clipboardItems(), (std::vector<FTURL>{photo, remote}));
  // Two files remain, so the mode is neither recomputed nor announced, even though a local file
  // was the one removed.
  EXPECT_EQ(record.Take(), (Seen{"itemCount=2", "hasFiles=true"}));  // the mode stays

  clipboard->resetClipboard();
  EXPECT_TRUE(clipboard->clipboardItems().empty());
  EXPECT_FALSE(clipboard->isFileInClipboard(photo));
  // A reset is expected to announce the mode twice, whereas removing the last file announces it
  // once.
  EXPECT_EQ(record.Take(), (Seen{"itemCount=0", "hasFiles=false", "mode=0", "mode=0"}));
  // Marked again after the reset.
  clipboard->addFileToClipboard(local);
  // The reset also has to forget which addresses were held; otherwise this one would count as a
  // duplicate and be ignored.
  EXPECT_EQ(clipboard->clipboardItems(), std::vector<FTURL>{local});
  EXPECT_EQ(record.Take(), (Seen{"itemCount=1", "hasFiles=true", "mode=1"}));
}

}  // namespace
}  // namespace oxtest::ft_clipboard_test

/*
 * Checks the model of one row in a file list, which copies name, kind and size from its element
 * and takes its two clipboard flags from a clipboard shared with other rows. A change made through
 * one row goes to the clipboard and comes back to the observing rows as notices, which the tests
 * collect as "key=value" strings. The last test uses the observing helper directly, with a
 * clipboard that is freed while still observed.
 */
#include "ui/filetransfer/FTElementViewModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/filetransfer/ObservationRecord.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"

namespace oxtest::ft_element_view_model_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTElement;
using oxgui::FTElementViewModel;
using oxgui::FTURL;
using Seen = std::vector<std::string>;

std::shared_ptr<FTElement> RemoteFile(const std::string& path) {
  return FTElement::elementWithRemotePath(FTURL::remoteURLWithPath(path), FTElement::kFile, 10);
}
// Built directly, without looking at the disk, so the path need not exist. The name is "f"
// whatever the path, since these tests tell local files apart by address.
std::shared_ptr<FTElement> LocalFile(const std::string& path) {
  return std::make_shared<FTElement>(FTElement::kFile, FTURL::localURLWithPath(path), "f", 10);
}

// Both flags go into one record, so the expected lists fix the order of the notices too. Take
// hands over what has gathered and starts again from empty.
void WatchFlags(ObservationRecord& record, const std::shared_ptr<FTElementViewModel>& row) {
  record.Watch<FTElementViewModel>(row, "isFileInClipboard",
                                   [](FTElementViewModel& r) { return r.isFileInClipboard() ? "true" : "false"; });
  record.Watch<FTElementViewModel>(row, "showClipboardButton",
                                   [](FTElementViewModel& r) { return r.showClipboardButton() ? "true" : "false"; });
}

TEST(FTElementViewModelTest, TheRowCopiesTheElementOnceAndShowsTheClipboardStateAtOnce) {
  auto clipboard = std::make_shared<FTClipboard>();
  auto element = std::make_shared<FTElement>(FTElement::kFile, FTURL::remoteURLWithPath("C:/a.txt"), "a.txt", 77);
  // The file is marked before the row exists, so no notice will come for it: the row has to read
  // the state when it is made.
  clipboard->addFileToClipboard(*element->url());
  const auto row = std::make_shared<FTElementViewModel>(element, clipboard);
  EXPECT_EQ(row->fileName(), "a.txt");
  EXPECT_EQ(row->fileType(), FTElement::kFile);
  EXPECT_EQ(row->fileSize(), 77u);
  EXPECT_EQ(row->file(), element);
  EXPECT_EQ(row->clipboard(), clipboard);
  EXPECT_TRUE(row->isFileInClipboard());
  EXPECT_TRUE(row->showClipboardButton());
  // A later change of the element is not followed.
  *element = FTElement(FTElement::kFolder, element->url(), "renamed", 1);
  EXPECT_EQ(row->fileName(), "a.txt");
  EXPECT_EQ(row->fileType(), FTElement::kFile);
}

TEST(FTElementViewModelTest, RowsOfOneElementShareTheClipboardStateAndAnnounceOnlyRealChangesOfIt) {
  auto clipboard = std::make_shared<FTClipboard>();
  const auto element = RemoteFile("C:/a");
  // Two separate rows over one element: they learn of each other's changes through the clipboard,
  // not directly.
  const auto first = std::make_shared<FTElementViewModel>(element, clipboard);
  const auto second = std::make_shared<FTElementViewModel>(element, clipboard);
  const auto other = std::make_shared<FTElementViewModel>(RemoteFile("C:/b"), clipboard);
  ObservationRecord firstRecord, secondRecord, otherRecord;
  WatchFlags(firstRecord, first);
  WatchFlags(secondRecord, second);
  WatchFlags(otherRecord, other);

  first->addFileToClipboard();
  EXPECT_TRUE(first->isFileInClipboard());
  EXPECT_TRUE(second->isFileInClipboard());
  EXPECT_FALSE(other->isFileInClipboard());
  // The in-clipboard flag changes once; the button flag is set again on
  // every mode notice, also unchanged.
  EXPECT_EQ(secondRecord.Take(), (Seen{"isFileInClipboard=true", "showClipboardButton=true"}));
  // This row's own file was not marked, so its in-clipboard flag gives no notice; the button
  // notice alone arrives.
  EXPECT_EQ(otherRecord.Take(), (Seen{"showClipboardButton=true"}));

  other->addFileToClipboard();  // the count changes, first's state does not
  // The record has not been emptied since the start, so it covers both additions: the first gives
  // the flag and the button, the second the button only.
  EXPECT_EQ(firstRecord.Take(), (Seen{"isFileInClipboard=true", "showClipboardButton=true", "showClipboardButton=true"}));

  // Removing through the second row clears the flag of the first. One file is still marked, and
  // the button flag gets no notice this time.
  second->removeFileFromClipboard();
  EXPECT_FALSE(first->isFileInClipboard());
  EXPECT_EQ(firstRecord.Take(), (Seen{"isFileInClipboard=false"}));
  EXPECT_TRUE(other->isFileInClipboard());
}

TEST(FTElementViewModelTest, TheButtonIsOfferedOnlyOnTheSideTheClipboardHolds) {
  auto clipboard = std::make_shared<FTClipboard>();
  const auto local = std::make_shared<FTElementViewModel>(LocalFile("/d/a"), clipboard);
  const auto photo = std::make_shared<FTElementViewModel>(
      FTElement::elementWithAssetRepresentation("p.png", "assets-library://asset/p.png", 1), clipboard);
  const auto album = std::make_shared<FTElementViewModel>(FTElement::elementWithAssetGroup("Album"), clipboard);
  const auto remote = std::make_shared<FTElementViewModel>(RemoteFile("C:/a"), clipboard);
  // Each case names what is marked and then the button expected on each row. A photo counts as
  // being on the device although its scheme differs from that of a local file. The album is
  // offered the button with "partner" and refused it with "device", as the remote file is.
  const struct {
    const char* marked;
    bool local, photo, album, remote;
  } cases[] = {
      {"nothing", true, true, true, true},
      {"device", true, true, false, false},  // an album has no address: not on the device side
      {"partner", false, false, true, true},
  };
  for (const auto& c : cases) {
    // The clipboard and the rows are shared by the cases, so the side held from the previous one
    // has to be cleared first. With the device file still marked, the "partner" case would not
    // start from an empty clipboard.
    clipboard->resetClipboard();
    if (std::string(c.marked) == "device") local->addFileToClipboard();
    if (std::string(c.marked) == "partner") remote->addFileToClipboard();
    EXPECT_EQ(local->showClipboardButton(), c.local) << c.marked;
    EXPECT_EQ(photo->showClipboardButton(), c.photo) << c.marked;
    EXPECT_EQ(album->showClipboardButton(), c.album) << c.marked;
    EXPECT_EQ(remote->showClipboardButton(), c.remote) << c.marked;
  }
  // The album has no address to mark.
  clipboard->resetClipboard();
  album->addFileToClipboard();
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_FALSE(album->isFileInClipboard());
}

TEST(FTElementViewModelTest, WithoutAClipboardARowOffersNoButtonAndMarksNothing) {
  // A null clipboard is allowed: both flags stay false, and adding or removing has no effect.
  const auto row = std::make_shared<FTElementViewModel>(LocalFile("/d/a"), nullptr);
  EXPECT_FALSE(row->showClipboardButton());
  EXPECT_FALSE(row->isFileInClipboard());
  row->addFileToClipboard();
  row->removeFileFromClipboard();
  EXPECT_FALSE(row->isFileInClipboard());
}

// A clipboard that goes while a row still observes it: nothing runs for it
// afterwards, and the row's own end does not touch it (AddressSanitizer
// reports the use of the freed clipboard otherwise).
TEST(FTElementViewModelTest, AClipboardThatGoesBeforeItsObserverIsNeverTouchedAgain) {
  struct Row {
    std::shared_ptr<FTElement> file = RemoteFile("C:/a");
    std::weak_ptr<FTClipboard> clipboard;  // not kept, unlike a row model
    int runs = 0;
    // Declared last and therefore destroyed first, so the observations end while the other members
    // that the blocks use are still alive.
    oxgui::KVOControllerHelper kvo;
  };
  auto row = std::make_unique<Row>();
  {
    auto clipboard = std::make_shared<FTClipboard>();
    row->clipboard = clipboard;
    row->kvo.observe(clipboard, FTClipboard::kItemCountKey, [&](FTClipboard&) { ++row->runs; });
    row->kvo.observe(clipboard, FTClipboard::kModeKey, [&](FTClipboard&) { ++row->runs; });
    clipboard->addFileToClipboard(*row->file->url());
  }
  // The two observations have run four times together by the time the clipboard is gone; the same
  // figure after the loop shows that none ran since.
  EXPECT_EQ(row->runs, 4);
  // Observing must not keep the clipboard alive, or the rest of this test would check nothing.
  EXPECT_TRUE(row->clipboard.expired());
  std::vector<std::shared_ptr<FTClipboard>> others;
  // New clipboards may be given the memory of the freed one. An observation still tied to the old
  // address could then fire for one of them and raise the count.
  for (int i = 0; i < 8; ++i) {
    others.push_back(std::make_shared<FTClipboard>());
    others.back()->addFileToClipboard(*row->file->url());
  }
  EXPECT_EQ(row->runs, 4);
  row.reset();
  // The row ended while these clipboards were alive, and none of them may show an observation left
  // by it.
  for (const auto& other : others) EXPECT_EQ(other->ObservationCount(FTClipboard::kItemCountKey), 0u);
}

}  // namespace
}  // namespace oxtest::ft_element_view_model_test

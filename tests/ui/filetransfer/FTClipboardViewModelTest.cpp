/*
 * Checks the two clipboard view models without any screen. Each test changes the clipboard and
 * looks both at the model's values and at the notifications an ObservationRecord collected, so a
 * value that changes silently or is announced twice fails. Models take their starting state from
 * the clipboard they are built over and follow it afterwards.
 */
#include "ui/filetransfer/FTClipboardViewModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ui/filetransfer/ObservationRecord.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTRemoteClipboardViewModel.h"

namespace oxtest::ft_clipboard_view_model_test {

namespace {

using oxgui::FTClipboard;
using oxgui::FTClipboardViewModel;
using oxgui::FTRemoteClipboardViewModel;
using oxgui::FTURL;
using Seen = std::vector<std::string>;

TEST(FTClipboardViewModelTest, TheBarsCountFollowsTheClipboardAndItsResetEmptiesIt) {
  auto clipboard = std::make_shared<FTClipboard>();
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/a"));
  const auto model = std::make_shared<FTClipboardViewModel>(clipboard);
  EXPECT_EQ(model->itemCount(), 1u);  // copied at once
  EXPECT_EQ(model->buttonAction(), 0u);
  EXPECT_EQ(model->clipboard(), clipboard);
  ObservationRecord record;
  // The reader runs when itemCount is announced, so an entry holds the value an observer would see
  // then. Take also empties the record: the second call returns just the reset.
  record.Watch<FTClipboardViewModel>(model, "itemCount",
                                     [](FTClipboardViewModel& m) { return std::to_string(m.itemCount()); });
  clipboard->addFileToClipboard(FTURL::localURLWithPath("/b"));
  EXPECT_EQ(record.Take(), Seen{"itemCount=2"});
  // The reset travels from the model to the clipboard, and the new count comes back as a
  // notification. The action stays 0, as this base model doesn't derive it from the entries.
  model->resetClipboard();
  EXPECT_EQ(clipboard->itemCount(), 0u);
  EXPECT_EQ(record.Take(), Seen{"itemCount=0"});
  EXPECT_EQ(model->buttonAction(), 0u);
}

TEST(FTClipboardViewModelTest, OnAPartnerListPartnerEntriesAreReceivedAndDeviceEntriesDroppedAndAResetKeepsTheAction) {
  auto clipboard = std::make_shared<FTClipboard>();
  const auto model = std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr);
  EXPECT_EQ(model->buttonAction(), 0u);  // mode 0 keeps the initial value
  EXPECT_EQ(model->session(), nullptr);
  ObservationRecord record;
  record.Watch<FTClipboardViewModel>(model, "buttonAction",
                                     [](FTClipboardViewModel& m) { return std::to_string(m.buttonAction()); });

  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("C:/a"));
  EXPECT_EQ(model->buttonAction(), FTClipboardViewModel::kActionReceive);
  clipboard->resetClipboard();
  EXPECT_EQ(model->buttonAction(), FTClipboardViewModel::kActionReceive);
  // One entry for two steps: adding the partner file moved the action from 0 to 2, and the reset
  // announced nothing.
  EXPECT_EQ(record.Take(), Seen{"buttonAction=2"});

  // An asset belongs to the device, so on a partner list the action turns from 2 to 4.
  clipboard->addFileToClipboard(FTURL::assetURLWithPath("assets-library://asset/a.png"));
  EXPECT_EQ(model->buttonAction(), FTClipboardViewModel::kActionDropOnPartner);
  EXPECT_EQ(record.Take(), Seen{"buttonAction=4"});

  // A model made over a clipboard that holds partner entries starts with 2.
  const auto later = std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr);
  clipboard->resetClipboard();
  clipboard->addFileToClipboard(FTURL::remoteURLWithPath("x"));
  const auto made = std::make_shared<FTRemoteClipboardViewModel>(clipboard, nullptr);
  EXPECT_EQ(made->buttonAction(), FTClipboardViewModel::kActionReceive);
  EXPECT_EQ(made->itemCount(), 1u);
  EXPECT_EQ(later->buttonAction(), FTClipboardViewModel::kActionReceive);
}

}  // namespace
}  // namespace oxtest::ft_clipboard_view_model_test

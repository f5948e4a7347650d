// The main screen's Files entry through the program's wiring: the model the
// launch's maker makes lists the documents folder, and a file the partner
// uploads there appears in it, whole, once the main queue has run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/settings/DeviceDescription.h"
#include "platform/AppHome.h"
#include "tests/app/endtoend/FileTransferRoad.h"
#include "tests/app/endtoend/RemoteSupportRun.h"
#include "tests/peers/partner/FtPartnerClient.h"
#include "tests/support/FileBytes.h"
#include "ui/filetransfer/FTLocalFilesViewModel.h"
#include "ui/screens/KQMainViewController.h"

namespace oxtest::files_maker_end_to_end_test {

namespace {

using namespace oxtest::file_transfer_road;
using oxgui::FTLocalFilesViewModel;
using oxgui::KQMainViewController;

// The size of the row of that name; none without one.
std::optional<std::uint64_t> RowSize(const FTLocalFilesViewModel& model, const std::string& name) {
  for (std::size_t i = 0; i < model.getNumberOfFiles(); ++i) {
    const auto row = model.getElementAtIndex(i);
    if (row->fileName() == name) return row->fileSize();
  }
  return std::nullopt;
}

void FilesMakerRun() {
  const std::filesystem::path documents = oxplatform::AppHome::Documents();
  const std::filesystem::path partner = documents.parent_path() / "partner";
  WriteFileTransferFile(documents / "before.txt", "before");
  FileTransferRun run(kBound);
  ASSERT_TRUE(run.UntilTheModulesStarted()) << run.Failure();
  GuiDevice& device = run.world.device;

  const KQMainViewController::LocalFilesViewModelMaker maker = KQMainViewController::GetLocalFilesViewModelMaker();
  ASSERT_TRUE(maker);
  const auto model = std::dynamic_pointer_cast<FTLocalFilesViewModel>(maker(GetDocumentsDirectory()));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->directory()->url()->path(), documents.string());
  EXPECT_EQ(RowSize(*model, "before.txt"), std::optional<std::uint64_t>(6));
  EXPECT_FALSE(RowSize(*model, "up.bin"));
  int refreshes = 0;
  model->registerForListRefresh([&] { ++refreshes; });

  std::optional<peers::FtPartnerClient> client;
  client.emplace(*run.joined->transport, partner / "received");
  ASSERT_TRUE(WhileTheMainQueueRuns(device, [&] { return client->Start(kBound); })) << client->Failure();
  const std::string up = RandomBytes(1 << 20, 153);
  WriteFileTransferFile(partner / "sources" / "up.bin", up);
  EXPECT_TRUE(WhileTheMainQueueRuns(device, [&] { return client->Upload(partner / "sources" / "up.bin", "", kBound); }))
      << client->Failure();
  // The list is read again when the folder changes; the row ends whole.
  EXPECT_TRUE(device.Eventually([&] {
    return refreshes > 0 && RowSize(*model, "up.bin") == std::optional<std::uint64_t>(1048576);
  })) << refreshes;
  WhileTheMainQueueRuns(device, [&] {
    client.reset();
    return true;
  });

  device.application.Wiring().TakeDown();
  device.ui.Pump();
  EXPECT_FALSE(KQMainViewController::GetLocalFilesViewModelMaker());
}

}  // namespace

TEST(FilesMakerEndToEnd, TheLaunchsMakerListsTheDocumentsFolderAndAnUploadAppearsInIt) {
  startworld::InChild(FilesMakerRun);
}

}  // namespace oxtest::files_maker_end_to_end_test

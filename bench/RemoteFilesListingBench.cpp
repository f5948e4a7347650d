// The partner's lists: a listing of 10,000 and of 65,536 entries (the
// server's list cap; names of mixed case, a tenth of them folders, some with
// "\" separators) delivered by notice to a folder list, which turns it into
// rows and sorts them; and one mark in such a list while 1,000 of its rows'
// models observe a clipboard that holds 1,000 addresses (each re-checks its
// flag on the count's change). The mark is taken out again outside the
// measurement.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroup.h"
#include "platform/Locale.h"
#include "platform/NotificationCenter.h"
#include "ui/bridges/SharedPointerContainer.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElementViewModel.h"
#include "ui/filetransfer/FTOperations.h"
#include "ui/filetransfer/FTRemoteFilesViewModel.h"
#include "ui/filetransfer/FTSession.h"

namespace oxbench::remote_files_listing_bench {

namespace {

namespace names = oxdatatransceiver::FileAttributeNames;

// Every override is empty, so a folder list built on this neither asks a partner for a listing nor
// changes a file. The benchmarks supply the rows themselves by posting the notice.
class Silent : public oxgui::FTOperations {
 public:
  void requestDirWithPath(const std::string&, bool) override {}
  void remoteCreateDirWithName(const std::string&) override {}
  void remoteDelete(const std::string&) override {}
  void remoteRenameFrom(const std::string&, const std::string&) override {}
  void setLocalPath(const std::string&) override {}
  void setRemotePath(const std::string&) override {}
  void downloadFiles(const std::vector<std::string>&) override {}
  void uploadFiles(const std::vector<std::string>&) override {}
  void cancelFiletransfer() override {}
  void closeSession() override {}
};

// ListingOf names its group with this path and FolderList opens its list on it, so the notice and
// the list speak of the same folder.
constexpr char kFolder[] = "C:/Users/someone/Documents";

// The name depends on the index alone, so each run sorts the same input. 7919 and 100003 share no
// factor, so the number differs for each index below 100003 and the 65,536 entries hold no
// duplicate. Index 1 gives "photo 7919.txt", index 13 gives "sub\photo 2944".
std::string NameOf(std::size_t i) {
  static const char* const kStems[] = {"Report", "photo", "Invoice", "notes", "Zebra", "apple"};
  std::string name = std::string(kStems[(i * 7) % 6]) + " " + std::to_string((i * 7919) % 100003);
  // Tested before the extension is chosen, so names with a separator end without ".txt" although
  // ListingOf makes files of them.
  if (i % 10 == 3) return "sub\\" + name;
  return i % 10 == 0 ? name : name + ".txt";
}

oxplatform::UserInfo ListingOf(std::size_t entries) {
  auto group = std::make_shared<oxdatatransceiver::FileGroup>(kFolder);
  for (std::size_t i = 0; i < entries; ++i) {
    auto file = oxdatatransceiver::MakeFile(NameOf(i));
    // Must stay the same test as in NameOf, which leaves the extension off for these indexes.
    // Folders get the directory attribute and no size; entry 7, a file, gets the size 7000.
    if (i % 10 == 0) {
      oxdatatransceiver::FileAttributes attributes;
      attributes.Set(names::kDirectory, L"");
      file->SetAttributes(attributes);
    } else {
      file->SetSize(i * 1000);
    }
    group->AddFile(file);
  }
  oxplatform::UserInfo userInfo;
  userInfo[oxgui::kFTRecFolderKey] =
      oxplatform::Object(oxgui::SharedPointerContainer::sharedPointerContainerWithSharedPointer(group));
  return userInfo;
}

std::shared_ptr<oxgui::FTRemoteFilesViewModel> FolderList(const std::shared_ptr<oxgui::FTClipboard>& clipboard) {
  auto session = std::make_shared<oxgui::FTSession>(std::make_shared<Silent>());
  return oxgui::FTRemoteFilesViewModel::initWithPath(
      oxgui::FTElement::elementWithRemotePath(oxgui::FTURL::remoteURLWithPath(kFolder), oxgui::FTElement::kFolder, 0),
      session, clipboard);
}

// The listing is built once, ahead of the loop, and posted again in each iteration, so the time
// covers its delivery and not its making. The locale is set before the list exists and put back at
// the end, as it is shared by the whole process.
void BM_ListingIntoTheSortedList(benchmark::State& state) {
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  const auto entries = static_cast<std::size_t>(state.range(0));
  const oxplatform::UserInfo listing = ListingOf(entries);
  const auto list = FolderList(std::make_shared<oxgui::FTClipboard>());
  std::size_t refreshes = 0;
  list->registerForListRefresh([&] { ++refreshes; });
  for (auto _ : state) {
    oxplatform::NotificationCenter::DefaultCenter().PostNotification(oxgui::kFTRecFolderNotification, nullptr,
                                                                      listing);
    benchmark::DoNotOptimize(list->getNumberOfFiles());
  }
  state.counters["rows"] = static_cast<double>(list->getNumberOfFiles());
  // A total over all iterations; divide it by the iteration count to see how many refreshes one
  // listing causes.
  state.counters["refreshes"] = static_cast<double>(refreshes);
  oxplatform::SetCurrentLocaleIdentifier("");
}
BENCHMARK(BM_ListingIntoTheSortedList)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

// The list and the loop below share one clipboard, so marks made directly on it are seen by the
// rows' models. The rows are indexed up to 1999 straight after the post, which needs the notice to
// be handled before PostNotification returns.
void BM_OneMarkWithAThousandObservingRows(benchmark::State& state) {
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  auto clipboard = std::make_shared<oxgui::FTClipboard>();
  const auto list = FolderList(clipboard);
  oxplatform::NotificationCenter::DefaultCenter().PostNotification(oxgui::kFTRecFolderNotification, nullptr,
                                                                    ListingOf(2000));
  // 1,000 rows marked, the other 1,000 shown.
  for (std::size_t i = 0; i < 1000; ++i) clipboard->addFileToClipboard(*list->fileList()[i]->url());
  // Holding the models here keeps them alive, and so observing, through the whole measurement.
  std::vector<std::shared_ptr<oxgui::FTElementViewModel>> rows;
  for (std::size_t i = 1000; i < 2000; ++i) rows.push_back(list->getElementAtIndex(i));
  // This is row 1000, the first one not marked above. Each iteration therefore adds a new address,
  // from 1,000 to 1,001, and the untimed removal restores the starting state for the next.
  const auto& marked = rows.front();
  for (auto _ : state) {
    marked->addFileToClipboard();
    state.PauseTiming();
    marked->removeFileFromClipboard();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows.size());
  state.counters["marked"] = static_cast<double>(clipboard->itemCount());
  oxplatform::SetCurrentLocaleIdentifier("");
}
BENCHMARK(BM_OneMarkWithAThousandObservingRows);

}  // namespace
}  // namespace oxbench::remote_files_listing_bench

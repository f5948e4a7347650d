// Writes groups of partner-made entries through the file sink, confined to
// the documents folder of a fresh application home: names with NUL bytes,
// "..", absolute names without base, overlong components, invalid UTF-8,
// links to "/", "..", "../.." and entries below them. Traps when anything
// appears in the home outside the documents folder (the home is walked after
// every input), when anything there is opened, read, listed or touched (an
// inotify watch on the home outside the documents folder and a tree beside
// it), on an escaping exception, and on an input that takes more
// than 5 s (a call that blocks).
//
// The input is a list of records, one per entry: a byte of kind and options
// (bits 0-1: 0 file, 1 directory, 2 link, 3 file kept existing; bit 2: an
// empty base; bit 3: finished incomplete), the name, and for a link its
// target or for a file its bytes; each text is one byte of length (two more
// when it is 255) and the bytes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/OutsideWatch.h"
#include "fuzz/LengthPrefixedText.h"

namespace oxfuzz::file_sink_fuzz {

namespace {

namespace fs = std::filesystem;
using namespace oxdatatransceiver;

constexpr int kMaxEntries = 32;
constexpr auto kMostPerInput = std::chrono::seconds(5);

// Traps when one input runs longer than it may.
class Watchdog {
 public:
  Watchdog() {
    std::thread([this] {
      while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::int64_t started = started_.load();
        if (started != 0 && Now() - started > std::chrono::duration_cast<std::chrono::nanoseconds>(kMostPerInput).count())
          std::abort();
      }
    }).detach();
  }
  void Begin() { started_.store(Now()); }
  void End() { started_.store(0); }

 private:
  static std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
  std::atomic<std::int64_t> started_{0};
};

void Run(const std::uint8_t* data, std::size_t size) {
  static FuzzHome home("ox-fuzz-sink-");
  // A tree beside the application's root and the rest of the home outside
  // the documents folder, watched (what the tree adds is noted as there).
  static OutsideWatch& watch = [] () -> OutsideWatch& {
    auto* made = new OutsideWatch(home.home, home.documents);
    home.outside = EntriesOutside(home.home, home.documents);
    return *made;
  }();
  watch.Clear();
  static Watchdog& watchdog = *new Watchdog;
  watchdog.Begin();
  std::vector<std::shared_ptr<File>> entries;
  std::vector<std::string> contents;
  std::vector<std::uint8_t> options;
  const std::uint8_t* next = data;
  const std::uint8_t* const end = data + size;
  while (next < end && static_cast<int>(entries.size()) < kMaxEntries) {
    const std::uint8_t option = *next++;
    std::string name;
    std::string extra;
    if (!ReadLengthPrefixedText(next, end, name) || !ReadLengthPrefixedText(next, end, extra)) break;
    auto file = MakeFile(name);
    FileAttributes attributes;
    if ((option & 3) == 1) attributes.Set(FileAttributeNames::kDirectory, L"");
    if ((option & 3) == 2) attributes.Set(FileAttributeNames::kPosixSymLink, oxhelper::StringToWString(extra));
    file->SetAttributes(attributes);
    file->SetSize(extra.size());
    entries.push_back(file);
    contents.push_back(extra);
    options.push_back(option);
  }
  // Files below the documents folder, and those of an empty base (their own
  // names are the paths), in two groups.
  auto based = std::make_shared<FileGroup>(home.documents.string());
  auto unbased = std::make_shared<FileGroup>();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!(options[i] & 4)) {
      based->AddFile(entries[i]);
      order.push_back(i);
    }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (options[i] & 4) {
      unbased->AddFile(entries[i]);
      order.push_back(i);
    }
  auto groups = std::make_shared<FileGroups>(based);
  groups->AddFileGroup(unbased);
  {
    FileDataSinkFileListDarwin sink(groups, false, true, false, home.documents);
    for (std::size_t index = 0; index < order.size(); ++index) {
      const std::size_t i = order[index];
      sink.SetCurrentFileIndex(static_cast<std::int32_t>(index));
      const bool created = sink.CreateFileInternal((options[i] & 3) == 3);
      if (created && (options[i] & 3) != 2)
        sink.Queue(0, static_cast<ChunkSize>(contents[i].size()), oxhelper::MakeByteArrayTuple(contents[i]));
      sink.FinishFile(0, options[i] & 8 ? 1 : 5, [](const SinkRequest&) {});
      (void)sink.ComputeCrc32(nullptr, 0);
    }
  }
  // Nothing outside the documents folder was opened, read or touched (before
  // the walk below reads it itself).
  watch.CheckNothingTouched();
  Check(home.OnlyDocumentsChanged());
  // The next input starts in an empty folder.
  home.ClearDocuments();
  watchdog.End();
}

}  // namespace

}  // namespace oxfuzz::file_sink_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::file_sink_fuzz::Run(data, size); });
}

// A partner's chunk sequences into the receiving file transfer: a file list
// with partner-chosen names and sizes, written through the platform's file
// sink (creating on selection, deleting what is incomplete) in the documents
// folder of a fresh application home; data chunks with and without the
// restart marker, extended-data lists of records of any index, key and
// length (and unreadable ones), ends of an item with any code, ends of the
// transfer, items begun and cancelled by the owner. Findings: anything that
// appears in the home outside the documents folder, or is opened, read,
// listed or touched there (an inotify watch on the home outside the
// documents folder and a tree beside it); an escaping exception;
// an item confirmed complete to the partner (6 = 1) whose file then holds
// other bytes than the partner sent for it (its chunks since the item began
// or its restart marker, or the record it was taken from).
//
// The input: a count byte (1 to 8 entries), each entry an option byte (bit
// 0: a directory), two bytes of declared size (little-endian) and the name
// (one byte of length, two more when it is 255, and the bytes); then steps
// of one selector byte, by its value modulo 6:
//   0 a chunk: a flag byte (bit 0: the restart marker; bit 1: parameter 11
//     too), the data as a text;
//   1 extended data: a count byte (at most 4), each record a flag byte (bit
//     0: the raw bytes of the text instead of a record; bit 1: another key),
//     an index byte and the content as a text;
//   2 an end of the item: the code byte (parameter 6);
//   3 an end of the transfer: the code byte (parameter 7);
//   4 the owner begins an item: an index byte;
//   5 the owner cancels an item: an index byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/ChunkCommand.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "datatransceiver/IReceiver.h"
#include "datatransceiver/ReceiveFilesFromParticipant.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/OutsideWatch.h"
#include "fuzz/LengthPrefixedText.h"

namespace oxfuzz::file_transfer_receive_fuzz {

namespace {

namespace fs = std::filesystem;
using namespace oxdatatransceiver;

constexpr std::uint32_t kTransferId = 7;
constexpr std::uint32_t kSinkKey = 0xFFFFFFFFu;
constexpr int kMostSteps = 64;

// What the partner sent for each item, as the receiver should see it.
struct Model {
  // The item the sink was told to select last.
  std::optional<std::uint32_t> current;
  // Per item: its chunks' bytes since it began or since its restart marker.
  std::map<std::uint32_t, std::string> stream;
  // Per item: the record it was taken from.
  std::map<std::uint32_t, std::string> taken;
  // The records of the last extended-data list not yet taken, by index
  // (the sink's key).
  std::map<std::uint32_t, std::string> records;
};

// The platform sink, telling the model of each item begun.
class ObservedSink : public FileDataSinkFileListDarwin {
 public:
  ObservedSink(std::shared_ptr<FileGroups> groups, const fs::path& root, Model& model)
      : FileDataSinkFileListDarwin(std::move(groups), true, false, true, root), model_(model) {}
  bool SetCurrentFileIndex(std::int32_t index) override {
    const auto item = static_cast<std::uint32_t>(index);
    model_.current = item;
    model_.stream[item].clear();
    model_.taken.erase(item);
    // The receiver takes the item's record out of its store (an empty one
    // is dropped and the item requested).
    if (const auto record = model_.records.find(item); record != model_.records.end()) {
      if (!record->second.empty()) model_.taken[item] = record->second;
      model_.records.erase(record);
    }
    return FileDataSinkFileListDarwin::SetCurrentFileIndex(index);
  }

 private:
  Model& model_;
};

struct Entry {
  std::string name;
  bool directory = false;
};

// A name whose file the check can read where the sink writes it.
bool Checkable(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  for (const fs::path& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::shared_ptr<oxhelper::BCommand> PartnerMessage() {
  return std::make_shared<OXCmdDataTransceiverChunks>(ChunkMessage(0, kTransferId, 1, 2));
}

class Receiving {
 public:
  Receiving(const FuzzHome& home, const std::vector<Entry>& entries, const std::shared_ptr<FileGroups>& groups)
      : home_(home), entries_(entries) {
    sink_ = std::make_shared<ObservedSink>(groups, home.documents, model_);
    transfer_ = std::make_shared<ReceiveFilesFromParticipant>(
        kTransferId, std::make_shared<TransferParticipantOptions>(2, nullptr, 3),
        std::make_shared<TransferControl>(2, DataTransceiverType::ClassicalFileTransfer, 3),
        [this](oxhelper::BCommand& command, const auto&) { Sent(command); }, 0, 1, sink_);
    transfer_->Start();
    transfer_->StartItem(0, 0);
  }
  ~Receiving() {
    transfer_.reset();
    sink_.reset();
  }

  bool Step(const std::uint8_t*& next, const std::uint8_t* end) {
    if (next >= end) return false;
    const std::uint8_t selector = *next++;
    switch (selector % 6) {
      case 0: {
        if (next >= end) return false;
        const std::uint8_t flags = *next++;
        std::string data;
        if (!ReadLengthPrefixedText(next, end, data)) return false;
        auto message = PartnerMessage();
        if (flags & 2) message->AddParamByte(ChunkParam::DataChunk, 0);
        if (!data.empty()) message->AddParamByteArray(ChunkParam::ChunkData, oxhelper::MakeByteArrayTuple(data));
        if (flags & 1) message->AddParamByte(ChunkParam::Restart, 1);
        // What a chunk does to the item under way, as the partner meant it.
        if ((flags & 2) || !data.empty()) {
          if (model_.current) {
            if (flags & 1) model_.stream[*model_.current].clear();
            model_.stream[*model_.current] += data;
          }
        }
        transfer_->ProcessCommand(message);
        return true;
      }
      case 1: {
        if (next >= end) return false;
        const int count = *next++ % 5;
        std::vector<oxhelper::ByteArrayTuple> list;
        for (int i = 0; i < count; ++i) {
          if (end - next < 2) return false;
          const std::uint8_t flags = *next++;
          const std::uint8_t index = *next++;
          std::string content;
          if (!ReadLengthPrefixedText(next, end, content)) return false;
          if (flags & 1) {
            list.push_back(oxhelper::MakeByteArrayTuple(content));
          } else {
            ExtendedDataRecord record;
            record.key = flags & 2 ? 3 : kSinkKey;
            record.itemIndex = index;
            record.content = oxhelper::MakeByteArrayTuple(content);
            list.push_back(record.Write());
          }
        }
        // The receiver keeps the last list's readable records, up to the
        // first that cannot be read; a message without a list leaves them.
        if (!list.empty()) model_.records.clear();
        for (const oxhelper::ByteArrayTuple& bytes : list) {
          try {
            const ExtendedDataRecord record = ExtendedDataRecord::Read(bytes);
            if (record.key != kSinkKey) continue;
            model_.records[record.itemIndex] =
                std::string(reinterpret_cast<const char*>(record.content.second.get()), record.content.first);
          } catch (const std::exception&) {
            break;
          }
        }
        auto message = PartnerMessage();
        message->AddParamByte(ChunkParam::DataChunk, 0);
        if (!list.empty()) message->AddParamVectorOfByteArray(ChunkParam::ExtendedData, list);
        transfer_->ProcessCommand(message);
        return true;
      }
      case 2:
      case 3: {
        if (next >= end) return false;
        auto message = PartnerMessage();
        message->AddParamByte(selector % 6 == 2 ? ChunkParam::ItemEnd : ChunkParam::SessionEnd, *next++);
        transfer_->ProcessCommand(message);
        return true;
      }
      case 4:
        if (next >= end) return false;
        transfer_->StartItem(*next++, 0);
        return true;
      default:
        if (next >= end) return false;
        transfer_->CancelItem(*next++);
        return true;
    }
  }

 private:
  // The receiver's messages to the partner; a confirmed item is checked.
  void Sent(const oxhelper::BCommand& command) {
    if (ReadChunkByte(command, ChunkParam::ItemEnd) != kItemCompleted || !model_.current) return;
    const std::uint32_t item = *model_.current;
    if (item >= entries_.size() || entries_[item].directory || !Checkable(entries_[item].name)) return;
    const std::string held = ReadFile(home_.documents / entries_[item].name);
    const auto taken = model_.taken.find(item);
    Check(held == model_.stream[item] || (taken != model_.taken.end() && held == taken->second));
  }

  const FuzzHome& home_;
  const std::vector<Entry>& entries_;
  Model model_;
  std::shared_ptr<ObservedSink> sink_;
  std::shared_ptr<ReceiveFilesFromParticipant> transfer_;
};

void Run(const std::uint8_t* data, std::size_t size) {
  static FuzzHome home("ox-fuzz-receive-");
  // A tree beside the application's root and the rest of the home outside
  // the documents folder, watched (what the tree adds is noted as there).
  static OutsideWatch& watch = [] () -> OutsideWatch& {
    auto* made = new OutsideWatch(home.home, home.documents);
    home.outside = EntriesOutside(home.home, home.documents);
    return *made;
  }();
  watch.Clear();
  if (size == 0) return;
  const std::uint8_t* next = data;
  const std::uint8_t* const end = data + size;
  const int count = *next++ % 8 + 1;
  std::vector<Entry> entries;
  auto group = std::make_shared<FileGroup>(home.documents.string());
  for (int i = 0; i < count; ++i) {
    if (end - next < 3) return;
    const std::uint8_t option = *next++;
    const DataSize declared = next[0] | (DataSize{next[1]} << 8);
    next += 2;
    Entry entry;
    if (!ReadLengthPrefixedText(next, end, entry.name)) return;
    entry.directory = option & 1;
    auto file = MakeFile(entry.name);
    if (entry.directory) {
      FileAttributes attributes;
      attributes.Set(FileAttributeNames::kDirectory, L"");
      file->SetAttributes(attributes);
    } else {
      file->SetSize(declared);
    }
    group->AddFile(file);
    entries.push_back(entry);
  }
  {
    Receiving receiving(home, entries, std::make_shared<FileGroups>(group));
    RunSteps(receiving, next, static_cast<std::size_t>(end - next), kMostSteps);
  }
  // Nothing outside the documents folder was opened, read or touched (before
  // the walk below reads it itself).
  watch.CheckNothingTouched();
  Check(home.OnlyDocumentsChanged());
  // The next input starts in an empty folder.
  home.ClearDocuments();
}

}  // namespace

}  // namespace oxfuzz::file_transfer_receive_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { oxfuzz::file_transfer_receive_fuzz::Run(data, size); });
}

#pragma once
// A data sink of items in memory, for the transfer engine's tests,
// benchmark and fuzz target: items of given sizes addressed by index, the
// bytes queued into each, and what each FinishFile was told. Its requests
// after an item follow the file sink's rule: kind 4 for a complete item, 3
// for another (none for code 2 when file by file), and after the last item,
// unless file by file, 6 after a complete and 5 after another. Header-only
// and free of the test framework.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "datatransceiver/files/IDataSink.h"

namespace oxtest::datatransceiver {

class MemoryDataSink : public oxdatatransceiver::IDataSink {
 public:
  struct Options {
    // The items' sizes, by index.
    std::vector<oxdatatransceiver::DataSize> sizes = {0};
    bool createOnSelect = false;
    bool fileByFile = true;
    std::uint32_t key = 0xFFFFFFFFu;
    // Keep no bytes (count them only).
    bool discard = false;
  };

  MemoryDataSink() : MemoryDataSink(Options()) {}
  explicit MemoryDataSink(Options options) : m_options(std::move(options)) {}

  // Queue answers false from now on (nothing kept).
  void RefuseWrites(bool refuse) {
    std::lock_guard lock(m_mutex);
    m_refuse = refuse;
  }

  bool SetCurrentFileIndex(std::int32_t index) override {
    std::lock_guard lock(m_mutex);
    m_index = index;
    m_selected.push_back(index);
    if (m_options.createOnSelect) m_items[index].clear();
    return m_options.createOnSelect;
  }
  std::uint32_t GetDataKey() override { return m_options.key; }
  bool Queue(std::uint32_t itemIndex, oxdatatransceiver::ChunkSize size,
             const oxdatatransceiver::ByteArrayPtr& data) override {
    std::lock_guard lock(m_mutex);
    m_queued.push_back(itemIndex);
    if (m_refuse) return false;
    const std::size_t take = data.second ? std::min<std::size_t>(size, data.first) : 0;
    m_bytes += take;
    if (!m_options.discard && take != 0) {
      m_items[m_index].append(reinterpret_cast<const char*>(data.second.get()), take);
    }
    return true;
  }
  void FinishFile(std::uint32_t itemIndex, std::int32_t status,
                  const oxdatatransceiver::SinkRequestFunction& request) override {
    bool last = false;
    {
      std::lock_guard lock(m_mutex);
      m_finished.emplace_back(m_index, status);
      last = m_index + 1 >= static_cast<std::int64_t>(m_options.sizes.size());
    }
    if (!request) return;
    const auto issue = [&request](std::uint32_t kind) {
      oxdatatransceiver::SinkRequest sinkRequest;
      sinkRequest.kind = kind;
      request(sinkRequest);
    };
    if (!last || m_options.fileByFile) {
      if (status == 5) {
        issue(oxdatatransceiver::SinkRequest::kItemComplete);
      } else if (!(status == 2 && m_options.fileByFile)) {
        issue(oxdatatransceiver::SinkRequest::kItemFailed);
      }
      return;
    }
    issue(status == 5 ? oxdatatransceiver::SinkRequest::kItemComplete : oxdatatransceiver::SinkRequest::kItemFailed);
    issue(status == 5 ? oxdatatransceiver::SinkRequest::kClose : oxdatatransceiver::SinkRequest::kAbort);
  }
  oxdatatransceiver::DataSize GetCurrentFileSize() override {
    std::lock_guard lock(m_mutex);
    if (m_index < 0 || m_index >= static_cast<std::int64_t>(m_options.sizes.size())) return ~0ull;
    return m_options.sizes[static_cast<std::size_t>(m_index)];
  }
  bool GetCreateOnSelect() override { return m_options.createOnSelect; }
  bool HasNextFile() override {
    std::lock_guard lock(m_mutex);
    return m_index + 1 < static_cast<std::int64_t>(m_options.sizes.size());
  }

  // What it was told.
  std::map<std::int32_t, std::string> Items() const {
    std::lock_guard lock(m_mutex);
    return m_items;
  }
  // (index, status) of every FinishFile.
  std::vector<std::pair<std::int32_t, std::int32_t>> Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
  }
  std::vector<std::int32_t> Selected() const {
    std::lock_guard lock(m_mutex);
    return m_selected;
  }
  // The item index of every Queue.
  std::vector<std::uint32_t> Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queued;
  }
  std::uint64_t Bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
  }

 private:
  const Options m_options;
  mutable std::mutex m_mutex;
  std::int32_t m_index = -1;
  bool m_refuse = false;
  std::map<std::int32_t, std::string> m_items;
  std::vector<std::pair<std::int32_t, std::int32_t>> m_finished;
  std::vector<std::int32_t> m_selected;
  std::vector<std::uint32_t> m_queued;
  std::uint64_t m_bytes = 0;
};

}  // namespace oxtest::datatransceiver

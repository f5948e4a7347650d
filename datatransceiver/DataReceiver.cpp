#include "datatransceiver/DataReceiver.h"

#include <boost/format.hpp>
#include <exception>
#include <string>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/files/IDataSink.h"

namespace oxdatatransceiver {

DataReceiver::DataReceiver(SinkRequestFunction request, std::shared_ptr<TransferControl> control,
                           std::shared_ptr<IDataSink> sink, bool acknowledge)
    : m_request(std::move(request)),
      m_control(std::move(control)),
      m_sink(std::move(sink)),
      m_acknowledge(acknowledge) {}

DataReceiver::~DataReceiver() {
  std::uint32_t index = kNoItem;
  std::uint32_t endsIgnored = 0;
  bool tell = false;
  {
    std::lock_guard lock(m_mutex);
    endsIgnored = m_endsIgnored;
    // An item cut off before its end is incomplete, whatever BeginItem
    // stored; so is one ended quietly (cancelled, or its transfer replaced),
    // whatever code it was ended with: the sink keeps no part of it as a
    // whole file.
    tell = m_itemIndex != kNoItem && !m_sinkTold;
    index = m_itemIndex;
  }
  if (endsIgnored != 0 && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"DataReceiver: %1% ends of data without an item under way ignored") % endsIgnored, 200);
  }
  if (!tell) return;
  try {
    FinishInSink(index, kNoData);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"DataReceiver::~DataReceiver", e);
  }
}

std::uint32_t DataReceiver::GetItemIndex() const {
  std::lock_guard lock(m_mutex);
  return m_itemIndex;
}

void DataReceiver::BeginItem(std::uint32_t index, std::uint32_t value) {
  {
    std::lock_guard lock(m_mutex);
    m_code = kItemComplete;
    m_finished = false;
    m_sinkTold = false;
    m_acknowledgedChunks = 0;
    m_acknowledgedBytes = 0;
    m_itemIndex = index;
  }
  if (!m_request || !m_sink) return;
  m_sink->SetCurrentFileIndex(static_cast<std::int32_t>(index));
  const std::uint32_t key = m_sink->GetDataKey();
  const DataSize size = m_sink->GetCurrentFileSize();
  if (size == 0 && m_sink->GetCreateOnSelect()) {
    SignalFileCompletion(kItemComplete, false);
    return;
  }
  if (TakeFromExtendedData(key, index)) return;
  SinkRequest request;
  request.kind = SinkRequest::kRequestItem;
  request.valueA = key;
  request.valueB = value;
  Request(request);
}

bool DataReceiver::TakeFromExtendedData(std::uint32_t key, std::uint32_t index) {
  ByteArrayPtr content;
  {
    std::lock_guard lock(m_mutex);
    const auto items = m_extendedData.find(key);
    if (items == m_extendedData.end()) return false;
    const auto item = items->second.find(index);
    if (item == items->second.end()) return false;
    content = std::move(item->second);
    items->second.erase(item);
  }
  if (content.first == 0) return false;
  WriteChunk(content.first, content, true);
  SignalFileCompletion(kItemComplete, true);
  return true;
}

void DataReceiver::AdvanceItem() {
  if (!m_sink || !m_sink->GetCreateOnSelect() || !m_sink->HasNextFile()) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_advancing) {
      // Called from within the BeginItem of the loop below (an item that
      // completed at once), or beside it: the loop begins the next item.
      m_advanceAgain = true;
      return;
    }
    m_advancing = true;
  }
  struct EndAdvance {
    DataReceiver& receiver;
    ~EndAdvance() {
      std::lock_guard lock(receiver.m_mutex);
      receiver.m_advancing = false;
      receiver.m_advanceAgain = false;
    }
  } end{*this};
  bool again = true;
  while (again) {
    std::uint32_t index = 0;
    {
      std::lock_guard lock(m_mutex);
      m_advanceAgain = false;
      index = ++m_itemIndex;
    }
    BeginItem(index, index);
    std::lock_guard lock(m_mutex);
    again = m_advanceAgain;
  }
}

bool DataReceiver::IsRunning() const {
  std::lock_guard lock(m_mutex);
  return !m_finished;
}

void DataReceiver::EndItem(std::int32_t code, bool quiet) {
  std::uint32_t index = kNoItem;
  {
    std::lock_guard lock(m_mutex);
    m_code = code;
    m_finished = true;
    if (!quiet) m_sinkTold = true;
    index = m_itemIndex;
  }
  if (!quiet) FinishInSink(index, code);
}

void DataReceiver::WriteChunk(ChunkSize size, const ByteArrayPtr& buffer, bool fromExtendedData) {
  std::uint32_t index = kNoItem;
  {
    std::lock_guard lock(m_mutex);
    index = m_itemIndex;
  }
  if (m_sink && !m_sink->Queue(index, size, buffer)) {
    // The sender learns that the item failed; the chunk still counts.
    SinkRequest failed;
    failed.kind = SinkRequest::kItemFailed;
    Request(failed);
  }
  if (fromExtendedData) {
    SinkRequest taken;
    taken.kind = SinkRequest::kExtendedDataTaken;
    taken.amount = size;
    Request(taken);
    return;
  }
  Acknowledge(size);
}

void DataReceiver::Acknowledge(ChunkSize size) {
  if (!m_acknowledge || size == 0) return;
  {
    std::lock_guard lock(m_mutex);
    ++m_acknowledgedChunks;
    m_acknowledgedBytes += size;
  }
  SinkRequest acknowledgement;
  acknowledgement.kind = SinkRequest::kAcknowledge;
  acknowledgement.amount = size;
  Request(acknowledgement);
}

void DataReceiver::SignalFileCompletion(std::int32_t code, bool /*fromExtendedData*/) {
  std::uint32_t index = kNoItem;
  std::uint32_t chunks = 0;
  std::uint64_t bytes = 0;
  {
    std::lock_guard lock(m_mutex);
    // Only the item under way ends: an end for none begun yet, or a second
    // end of one that has ended (by the sender, an abort or a cancel), would
    // have the sink finish a file again, and confirm as complete one it
    // already judged or removed.
    if (m_itemIndex == kNoItem || m_finished) {
      ++m_endsIgnored;
      return;
    }
    m_code = code;
    m_finished = true;
    m_sinkTold = true;
    index = m_itemIndex;
    chunks = m_acknowledgedChunks;
    bytes = m_acknowledgedBytes;
  }
  // Every chunk of data was acknowledged when it arrived: nothing is left.
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"DataReceiver::SignalFileCompletion: %1%. Acknowledged chunks: %2%, "
                                          L"Acknowledged bytes: %3%") %
                               code % chunks % bytes,
                           70);
  }
  FinishInSink(index, code);
}

void DataReceiver::SetExtendedData(const std::vector<oxhelper::ByteArrayTuple>& list) {
  std::string failure;
  bool failed = false;
  {
    std::lock_guard lock(m_mutex);
    m_extendedData.clear();
    for (const oxhelper::ByteArrayTuple& bytes : list) {
      try {
        ExtendedDataRecord record = ExtendedDataRecord::Read(bytes);
        m_extendedData[record.key][record.itemIndex] = std::move(record.content);
      } catch (const std::exception& e) {
        failure = e.what() ? e.what() : "";
        failed = true;
        break;
      }
    }
  }
  if (failed && oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"DataReceiver::SetExtendedData: couldn't deserialize extended data: %1%") %
                               (failure.empty() ? std::wstring(L"unknown") : oxhelper::StringToWString(failure)),
                           70);
  }
}

void DataReceiver::Request(const SinkRequest& request) const {
  if (m_request) m_request(request);
}

void DataReceiver::FinishInSink(std::uint32_t index, std::int32_t code) {
  if (m_sink) m_sink->FinishFile(index, code, m_request);
}

}  // namespace oxdatatransceiver

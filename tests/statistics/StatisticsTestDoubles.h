#pragma once
// Doubles for the statistics tests: a router clock the test sets, a writer
// that records every report, a configuration that enables chosen event ids, a
// message that counts how often it is measured and serialised, a statistic
// sender that records what it is given and completes when the test says so, a
// configuration adapter that delivers the payloads the test gives, and
// settings in memory.

#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "statistics/IStatisticCommandSender.h"
#include "statistics/IStatisticsConfiguration.h"
#include "statistics/IStatisticsConfigurationAdapter.h"
#include "statistics/IStatisticsWriter.h"
#include "statistics/StatisticsEvent.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxtest {

// Answers the time the test sets; not_a_date_time (it knows none) until then.
class SettableRouterClock final : public oxclientbase::IOXBaseClock {
 public:
  boost::posix_time::ptime GetRouterTime() override {
    std::lock_guard lock(mutex_);
    return time_;
  }
  void Set(const boost::posix_time::ptime& time) {
    std::lock_guard lock(mutex_);
    time_ = time;
  }

 private:
  std::mutex mutex_;
  boost::posix_time::ptime time_{boost::posix_time::not_a_date_time};
};

class RecordingStatisticsWriter : public oxhelper::IStatisticsWriter {
 public:
  struct Report {
    oxhelper::StatisticsHeader header;
    std::string bytes;
    bool hadBuffer = false;
  };

  // Called inside Write when set (to make it throw, for example).
  std::function<void()> onWrite;

  void Write(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes) override {
    if (onWrite) onWrite();
    std::lock_guard lock(mutex_);
    reports_.push_back({header, std::string(oxhelper::ByteArrayView(bytes)), bytes.second != nullptr});
  }
  void Flush() override {}

  std::vector<Report> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

class StatisticsConfigurationDouble : public oxhelper::IStatisticsConfiguration {
 public:
  void Enable(const oxhelper::StatisticsEvent& event) {
    std::lock_guard lock(mutex_);
    enabled_.insert(event.GetId());
  }
  std::function<void()> onIsEnabled;

  bool IsEnabled(const oxhelper::StatisticsEvent& event) override {
    if (onIsEnabled) onIsEnabled();
    std::lock_guard lock(mutex_);
    return enabled_.count(event.GetId()) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::int32_t> enabled_;
};

// A message whose wire form is the given bytes, counting every time it is
// measured or serialised.
class CountingMessage : public google::protobuf::MessageLite {
 public:
  explicit CountingMessage(std::string bytes = "\x08\x01") : bytes_(std::move(bytes)) {}

  int Touched() const { return touched_.load(); }

  std::string GetTypeName() const override { return "oxtest.CountingMessage"; }
  MessageLite* New(google::protobuf::Arena*) const override { return new CountingMessage(bytes_); }
  void Clear() override { bytes_.clear(); }
  bool IsInitialized() const override { return true; }
  void CheckTypeAndMergeFrom(const MessageLite&) override {}
  std::size_t ByteSizeLong() const override {
    ++touched_;
    return bytes_.size();
  }
  int GetCachedSize() const override { return static_cast<int>(bytes_.size()); }
  std::uint8_t* _InternalSerialize(std::uint8_t* ptr,
                                   google::protobuf::io::EpsCopyOutputStream* stream) const override {
    ++touched_;
    return stream->WriteRaw(bytes_.data(), static_cast<int>(bytes_.size()), ptr);
  }

 private:
  std::string bytes_;
  mutable std::atomic<int> touched_{0};
};

// Settings in memory, as the client settings of the process hold them.
inline std::shared_ptr<oxclientbase::ClientSettings> MakeStatisticsSettings() {
  return std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                        oxclientbase::ClientSettings::ConverterList{}, 0);
}

inline void SetStatisticsSetting(oxhelper::ISettings& settings, const wchar_t* name, const SettingsValue& value) {
  settings.SetProperty(name, value, false, oxhelper::ChangedByLogic);
}

// Records every send; completes a send when the test says so, or at once
// (inside the send) with the result that `answer` gives.
class RecordingStatisticSender : public oxshared::IStatisticCommandSender {
 public:
  struct Sent {
    oxhelper::BCommand command;
    std::int32_t code = 0;
    Completion completion;
  };

  std::function<std::optional<std::int32_t>(const oxhelper::BCommand&)> answer;

  void SendStatisticCommand(const oxhelper::BCommand& command, std::int32_t code, Completion completion) override {
    std::optional<std::int32_t> result;
    if (answer) result = answer(command);
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({command, code, result ? Completion() : completion});
    }
    if (result && completion) completion(*result);
  }

  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  Sent At(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return sent_.at(index);
  }
  // Calls the completion of send `index` (nothing for one without).
  void Complete(std::size_t index, std::int32_t result) {
    Completion completion = At(index).completion;
    if (completion) completion(result);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// The event commands of a batch command, in order.
inline std::vector<oxhelper::BCommand> BatchEvents(const oxhelper::BCommand& batch) {
  return oxhelper::ByteArrayHelper::ByteArrayTupleToVector<oxhelper::BCommand>(
             batch.GetParam(0), &oxhelper::ByteArrayHelper::DeserializeCommand)
      .second;
}

// The configuration hub's adapter of one feature, delivering what the test gives.
class RecordingConfigurationAdapter : public oxclientbase::IStatisticsConfigurationAdapter {
 public:
  bool TryGetBytesValue(std::uint32_t key, oxhelper::ByteArrayTuple& bytes) const override {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end() || !found->second) return false;
    bytes = oxhelper::MakeByteArrayTuple(*found->second);
    return true;
  }
  void SetChangedCallback(ChangedCallback callback) override {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
  }
  void Register() override {
    std::lock_guard lock(mutex_);
    ++registered_;
  }

  // Key 1 now holds the bytes (none: a value of another kind); then the
  // changed callback runs, on the calling thread.
  void Deliver(std::optional<std::string> payload, std::uint32_t key = 1) {
    ChangedCallback callback;
    {
      std::lock_guard lock(mutex_);
      values_[key] = std::move(payload);
      callback = callback_;
    }
    if (callback) callback();
  }
  int Registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  bool HasCallback() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(callback_);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::optional<std::string>> values_;
  ChangedCallback callback_;
  int registered_ = 0;
};

// A factory handing out one adapter, recording what it was asked for.
struct AdapterFactoryRecord {
  std::shared_ptr<RecordingConfigurationAdapter> adapter = std::make_shared<RecordingConfigurationAdapter>();
  int calls = 0;
  std::uint32_t feature = 0;
  std::map<std::uint32_t, oxclientbase::ConfigurationValueKind> keys;

  oxclientbase::StatisticsConfigurationAdapterFactory Factory() {
    return [this](std::uint32_t f, const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>& k)
               -> std::shared_ptr<oxclientbase::IStatisticsConfigurationAdapter> {
      ++calls;
      feature = f;
      keys = k;
      return adapter;
    };
  }
};

// The byte form of an event list: per entry its length and the event's byte
// form (its texts, each with its length).
inline std::string EventListPayload(const std::vector<std::vector<std::string_view>>& events) {
  std::vector<std::string> entries;
  for (const auto& texts : events)
    entries.emplace_back(oxhelper::ByteArrayView(oxhelper::ByteArrayHelper::VectorToByteArrayTuple(texts)));
  std::vector<std::string_view> views(entries.begin(), entries.end());
  return std::string(oxhelper::ByteArrayView(oxhelper::ByteArrayHelper::VectorToByteArrayTuple(views)));
}

}  // namespace oxtest

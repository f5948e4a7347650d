#pragma once
// Test doubles around the keep-alive channel: a channel that records what is
// handed to it (installed as the process-wide channel while it is in scope),
// and the own client ID published through client settings.

#include "core/commands/CCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "transport/CKeepAliveChannel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxtest::keepalivetest {

class RecordingKeepAliveChannel : public oxasiolib::CKeepAliveChannel {
 public:
  struct Sent {
    std::vector<oxhelper::CCommand> commands;
    bool keepOverReconnect = false;
  };

  void SendCommand(const oxhelper::CCommand& command, bool keep) override { Record({command}, keep); }
  void SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keep) override { Record(commands, keep); }
  void SendCommand(oxhelper::CCommand&& command, bool keep) override { Record({std::move(command)}, keep); }
  void SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keep) override {
    Record(std::move(commands), keep);
  }

  std::vector<Sent> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Record(std::vector<oxhelper::CCommand> commands, bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::move(commands), keep});
  }

  mutable std::mutex mutex_;
  std::vector<Sent> calls_;
};

// Installs a recording channel as the process-wide one for its lifetime.
class ChannelScope {
 public:
  ChannelScope() : channel_(std::make_shared<RecordingKeepAliveChannel>()) {
    oxasiolib::CKeepAliveChannel::SetChannel(channel_);
  }
  ~ChannelScope() { oxasiolib::CKeepAliveChannel::SetChannel(nullptr); }
  ChannelScope(const ChannelScope&) = delete;
  ChannelScope& operator=(const ChannelScope&) = delete;
  RecordingKeepAliveChannel& Channel() { return *channel_; }

 private:
  std::shared_ptr<RecordingKeepAliveChannel> channel_;
};

// Publishes client settings whose cached client ID is `id` for its lifetime.
class OwnClientIdScope {
 public:
  explicit OwnClientIdScope(std::int32_t id) {
    auto settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                                   oxclientbase::ClientSettings::ConverterList{}, 0);
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID, id, false, oxhelper::ChangedByLogic);
    oxclientbase::SetClientSettingsInstance(settings);
  }
  ~OwnClientIdScope() { oxclientbase::SetClientSettingsInstance(nullptr); }
  OwnClientIdScope(const OwnClientIdScope&) = delete;
  OwnClientIdScope& operator=(const OwnClientIdScope&) = delete;
};

}  // namespace oxtest::keepalivetest

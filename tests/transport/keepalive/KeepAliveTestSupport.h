#pragma once
// Test doubles around the keep-alive channel: a channel that records what is
// handed to it (installed as the process-wide channel while it is in scope),
// the own client ID published through client settings, a remote session that
// keeps posted batches for the test to complete, and a keep-alive client
// whose connection callbacks the test runs.

#include "core/commands/CCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/keepalive/CKeepAliveChannel.h"
#include "transport/keepalive/KeepAliveSessionOutgoing.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::keepalivetest {

// Runs what is ready on the test's I/O service (timers of a manual clock included).
inline void RunReady(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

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


namespace oxtest::keepalivetest {

// A remote session that keeps the batches posted to it with their
// completions (the test completes them) and records the ends asked of it.
class BatchRecordingSession : public transporttest::RecordingRemoteSession {
 public:
  struct Batch {
    std::vector<oxhelper::CCommand> commands;
    oxasiolib::SendHandler sent;
    oxasiolib::SendHandler acknowledged;
  };
  using transporttest::RecordingRemoteSession::RecordingRemoteSession;

  void PostCmds(std::vector<oxhelper::CCommand>&& commands, oxasiolib::SendHandler sent,
                oxasiolib::SendHandler acknowledged, oxhelper::CarrierType) override {
    std::lock_guard<std::mutex> lock(mutex_);
    batches_.push_back({std::move(commands), std::move(sent), std::move(acknowledged)});
  }
  void DisconnectAndEndSession(std::uint32_t reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    endReasons_.push_back(reason);
  }
  std::vector<Batch>& Batches() { return batches_; }
  std::vector<std::uint32_t> EndReasons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endReasons_;
  }
  // Completes the index-th batch: written, then (unless told otherwise) acknowledged.
  void Complete(std::size_t index, const boost::system::error_code& sentError = {},
                const boost::system::error_code& ackError = {}, bool acknowledge = true) {
    Batch& batch = batches_.at(index);
    if (batch.sent) batch.sent(sentError);
    if (acknowledge && batch.acknowledged) batch.acknowledged(ackError);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
  std::vector<std::uint32_t> endReasons_;
};

// A keep-alive client whose connections are BatchRecordingSessions; the test
// runs the callbacks the keep-alive handler would run.
class ScriptedKeepAliveClient : public oxasiolib::KeepAliveSessionOutgoing {
 public:
  struct Attempt {
    std::string host;
    std::int32_t port = 0;
    std::shared_ptr<BatchRecordingSession> session;
    SessionCallback connectSuccess, connectEnded, connectFailure, reconnect, channelInitialized;
  };

  ScriptedKeepAliveClient(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers)
      : KeepAliveSessionOutgoing(L"127.1.2.4", 5938, io, timers), io_(io) {}

  std::shared_ptr<oxasiolib::IRemoteSession> CreateKeepaliveChannel(const std::string& host, std::int32_t port,
                                                                    SessionCallback connectSuccess,
                                                                    SessionCallback connectEnded,
                                                                    SessionCallback connectFailure,
                                                                    SessionCallback reconnect,
                                                                    SessionCallback channelInitialized) override {
    std::shared_ptr<BatchRecordingSession> session;
    if (makeSessions) session = std::make_shared<BatchRecordingSession>(io_, nextSessionId++, 555);
    attempts.push_back({host, port, session, std::move(connectSuccess), std::move(connectEnded),
                        std::move(connectFailure), std::move(reconnect), std::move(channelInitialized)});
    return session;
  }
  void OnReconnectAttempt() override { ++reconnectAttempts; }
  void HandleKeepAliveEnded() override { ++endedHooks; }
  void HandleConnectFailure() override { ++failureHooks; }

  // Runs the attempt's callbacks up to a running channel.
  void BringUp(std::size_t attempt) {
    attempts.at(attempt).connectSuccess(attempts.at(attempt).session);
    attempts.at(attempt).channelInitialized(attempts.at(attempt).session);
  }

  std::vector<Attempt> attempts;
  bool makeSessions = true;
  std::uint64_t nextSessionId = 100;
  int reconnectAttempts = 0;
  int endedHooks = 0;
  int failureHooks = 0;

 private:
  boost::asio::io_context& io_;
};

}  // namespace oxtest::keepalivetest

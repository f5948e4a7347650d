#pragma once
// A remote session for tests of connections and carriers: fixed ids, a strand
// on the test's I/O service, type, direction, feature flags and end-session
// support set by the test, and a record of what the carriers hand it: the
// commands delivered to it, the commands sent through it, and the ends of its
// carriers, the requests for new carriers and the changes of the active
// carrier. Its command handler and Router carrier are given by the test;
// the carrier is held weakly (it holds the session). With a routing handler
// set, the commands that the carriers handle themselves (13, 27, 53, 55, 56)
// are routed to the Router carrier as the session's command handler does.
// A test may wire the session further: a carrier lookup (the session's
// carrier container), and hooks run after a command is sent, a carrier
// requested or the active carrier changed (outside the session's lock).

#include "core/commands/CCommand.h"
#include "core/runtime/ProductVersion.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/carrier/ICarrier.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class RecordingRemoteSession : public oxasiolib::IRemoteSession {
 public:
  struct Delivered {
    oxhelper::CCommand command;
    oxhelper::CarrierType role;
  };
  struct Sent {
    oxhelper::CCommand command;
    oxhelper::CarrierType selection;
  };
  struct CarrierRequest {
    oxhelper::CarrierType role;
    bool flag;
  };
  using SendHook = std::function<void(const oxhelper::CCommand&, oxhelper::CarrierType)>;
  using RequestHook = std::function<void(oxhelper::CarrierType, bool)>;
  using CarrierLookup = std::function<std::shared_ptr<oxasiolib::ICarrier>(int)>;
  struct Ended {
    oxhelper::CarrierType role;
    std::shared_ptr<oxasiolib::CarrierDeactivationState> state;
    bool endSession;
    std::weak_ptr<oxasiolib::ICarrier> carrier;  // weakly: the carrier holds the session
  };

  explicit RecordingRemoteSession(boost::asio::io_context& io, std::uint64_t id = 4711, std::uint32_t clientId = 0)
      : strand_(boost::asio::make_strand(io)), id_(id), clientId_(clientId) {}

  // ---- set by the test ----
  void SetSessionType(int type) { sessionType_ = type; }
  void SetDirection(int direction) { direction_ = direction; }
  void SetEndSessionSupport(int support) { endSessionSupport_ = support; }
  void SetSessionID(std::uint32_t id, std::int32_t companion) { sessionId_ = {id, companion}; }
  void SetReadBufferSize(std::int32_t size) { readBufferSize_ = size; }
  void SetCommandHandler(oxasiolib::IProcessCommandHandler* handler) { handler_ = handler; }
  void SetStopping(bool stopping) { stopping_ = stopping; }
  void SetUdpToRouterAllowed(bool allowed) { udpToRouterAllowed_ = allowed; }
  // Answers GetCarrierByRole (instead of the Router carrier alone).
  void SetCarrierLookup(CarrierLookup lookup) {
    std::lock_guard lock(mutex_);
    lookup_ = std::move(lookup);
  }
  void SetSendHook(SendHook hook) {
    std::lock_guard lock(mutex_);
    sendHook_ = std::move(hook);
  }
  void SetRequestHook(RequestHook hook) {
    std::lock_guard lock(mutex_);
    requestHook_ = std::move(hook);
  }
  void SetActiveCarrierChangedHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    activeChangedHook_ = std::move(hook);
  }
  // Routes the carriers' own commands through the handler (and makes it the command handler).
  void SetRoutingHandler(RecordingCommandHandler* handler) {
    handler_ = handler;
    routing_ = handler;
  }
  void SetRouterCarrier(const std::shared_ptr<oxasiolib::ICarrier>& carrier) {
    std::lock_guard lock(mutex_);
    router_ = carrier;
  }

  // ---- IRemoteSession ----
  std::uint64_t GetID() const override { return id_; }
  std::uint32_t GetClientID() const override { return clientId_; }
  int GetSessionType() const override { return sessionType_; }
  int GetDirection() const override { return direction_; }
  std::pair<std::uint32_t, std::int32_t> GetSessionID() const override { return sessionId_; }
  std::int32_t GetReadBufferSize() const override { return readBufferSize_; }
  void AddFeatureFlags(std::uint32_t bits) override {
    std::lock_guard lock(mutex_);
    features_ |= bits;
  }
  bool HasFeatureFlags(std::uint32_t mask) const override {
    std::lock_guard lock(mutex_);
    return (features_ & mask) == mask;
  }
  int GetEndSessionSupport() const override { return endSessionSupport_; }
  int AcceptsHeaderFlags() const override { return 1; }
  Strand& GetStrand() override { return strand_; }
  oxasiolib::IProcessCommandHandler* GetCommandHandler() override { return handler_; }
  std::shared_ptr<oxasiolib::ICarrier> GetCarrierByRole(int role) override {
    CarrierLookup lookup;
    {
      std::lock_guard lock(mutex_);
      lookup = lookup_;
    }
    if (lookup) return lookup(role);
    std::lock_guard lock(mutex_);
    return role == static_cast<int>(oxhelper::CarrierType::Router) ? router_.lock() : nullptr;
  }
  oxhelper::OxVersion GetPeerVersion() const override { return oxhelper::OxVersion(); }
  std::shared_ptr<oxasiolib::ICarrier> GetCarrier(int role) override { return GetCarrierByRole(role); }
  void EndLiveCarriers(bool endSession) override {
    std::shared_ptr<oxasiolib::ICarrier> carrier;
    {
      std::lock_guard lock(mutex_);
      ++endLiveCarriers_;
      carrier = router_.lock();
    }
    auto live = std::dynamic_pointer_cast<oxasiolib::Carrier>(carrier);
    if (live && !live->IsEnding()) {
      boost::asio::post(strand_, [live, endSession]() { live->EndCarrier(endSession, nullptr); });
    }
  }
  void ProcessCommand(const oxhelper::CCommand& command, oxhelper::CarrierType role) override {
    {
      std::lock_guard lock(mutex_);
      delivered_.push_back({command, role});
    }
    if (routing_) {
      routing_->Route(command, std::dynamic_pointer_cast<oxasiolib::Carrier>(GetCarrierByRole(static_cast<int>(role))));
    }
  }
  void CarrierEnded(oxhelper::CarrierType role, const std::shared_ptr<oxasiolib::ICarrier>& carrier,
                    const std::shared_ptr<oxasiolib::CarrierDeactivationState>& state, bool endSession) override {
    std::lock_guard lock(mutex_);
    ended_.push_back({role, state, endSession, carrier});
  }
  void SendCmd(const oxhelper::CCommand& command, oxasiolib::SendHandler, oxasiolib::SendHandler,
               oxhelper::CarrierType selection) override {
    SendHook hook;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({command, selection});
      hook = sendHook_;
    }
    if (hook) hook(command, selection);
  }
  void RequestNewCarrier(oxhelper::CarrierType role, bool flag) override {
    RequestHook hook;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({role, flag});
      hook = requestHook_;
    }
    if (hook) hook(role, flag);
  }
  void OnActiveCarrierChanged() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      ++activeChanges_;
      hook = activeChangedHook_;
    }
    if (hook) hook();
  }
  bool IsStopping() override { return stopping_; }
  void setClientID(std::uint32_t clientId) override { clientId_ = clientId; }
  void setSessionType(int type) override { sessionType_ = type; }
  IdentifyRecord GetIdentifyRecord() const override {
    std::lock_guard lock(mutex_);
    return identify_;
  }
  void SetIdentifyRecord(const IdentifyRecord& record) override {
    std::lock_guard lock(mutex_);
    identify_ = record;
  }
  void SetPeerFlags(std::uint32_t flags) override {
    std::lock_guard lock(mutex_);
    features_ = flags;
  }
  std::uint32_t GetPeerFlags() const override { return FeatureFlags(); }
  ReconnectID GetReconnectID() const override {
    std::lock_guard lock(mutex_);
    return {sessionId_.first, static_cast<std::uint16_t>(sessionId_.second)};
  }
  void SetReconnectID(const ReconnectID& id) override {
    std::lock_guard lock(mutex_);
    sessionId_ = {id.number, id.key};
  }
  ReconnectID GetOrCreateReconnectID() override { return GetReconnectID(); }
  void SetReconnectEnabled(bool enabled) override { reconnectEnabled_ = enabled; }
  bool IsReconnectEnabled() const override { return reconnectEnabled_; }
  int GetTransportKind() const override { return 1; }
  std::size_t GetConnectionCount() const override { return 0; }
  boost::asio::ip::address GetRemoteAddress(oxhelper::CarrierType) const override { return {}; }
  std::shared_ptr<oxasiolib::ICarrier> GetCarrierNoThrow(oxhelper::CarrierType selection) override {
    return GetCarrierByRole(static_cast<int>(selection));
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  // Recorded as sends; the completions are dropped.
  void PostCmds(std::vector<oxhelper::CCommand>&& commands, oxasiolib::SendHandler, oxasiolib::SendHandler,
                oxhelper::CarrierType selection) override {
    for (const oxhelper::CCommand& command : commands) SendCmd(command, {}, {}, selection);
  }
  bool IsEnding() const override { return stopping_; }
  bool IsUdpToRouterAllowed() const override { return udpToRouterAllowed_; }
  oxhelper::CarrierType GetCurrentCarrierType() const override { return currentCarrierType_; }
  std::int32_t GetCarrierEndReason(oxhelper::CarrierType role) const override {
    return role == oxhelper::CarrierType::Router ? routerEndReason_.load() : 0;
  }
  bool HasCarrierEndedWith(std::int32_t reason) const override {
    return reason != 0 && routerEndReason_.load() == reason;
  }
  bool IsUdpToPartnerStateOne() const override { return udpToPartnerStateOne_; }
  // Recorded as a request of a new carrier (the parameter as its flag); the handler is dropped.
  void RequestCarrier(oxhelper::CarrierType type, std::int32_t parameter, RequestedCarrierHandler) override {
    RequestNewCarrier(type, parameter != 0);
  }
  // The pinned type is kept; a switch request is recorded and answered with
  // the outcome the test set (none: the handler is kept until AnswerSwitch).
  void SetAllowedCarrierType(oxhelper::CarrierType type) override {
    std::lock_guard lock(mutex_);
    allowedCarrierType_ = type;
  }
  bool IsCarrierTypeAllowed(oxhelper::CarrierType type) const override {
    std::lock_guard lock(mutex_);
    return allowedCarrierType_ == oxhelper::CarrierType::None || allowedCarrierType_ == type;
  }
  void RequestSwitchToRouterCarrier(CarrierSwitchHandler handler) override {
    std::optional<bool> outcome;
    {
      std::lock_guard lock(mutex_);
      ++switchRequests_;
      outcome = switchOutcome_;
      if (!outcome) switchHandler_ = std::move(handler);
    }
    if (outcome && handler) boost::asio::post(strand_, [handler, ok = *outcome]() { handler(ok); });
  }
  void SetSwitchOutcome(std::optional<bool> outcome) {
    std::lock_guard lock(mutex_);
    switchOutcome_ = outcome;
  }
  // Runs the kept switch handler, if any, with the outcome.
  void AnswerSwitch(bool ok) {
    CarrierSwitchHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = std::move(switchHandler_);
    }
    if (handler) handler(ok);
  }
  oxhelper::CarrierType AllowedCarrierType() const {
    std::lock_guard lock(mutex_);
    return allowedCarrierType_;
  }
  int SwitchRequests() const {
    std::lock_guard lock(mutex_);
    return switchRequests_;
  }
  void SetCurrentCarrierType(oxhelper::CarrierType type) { currentCarrierType_ = type; }
  void SetRouterEndReason(std::int32_t reason) { routerEndReason_ = reason; }
  void SetUdpToPartnerStateOne(bool value) { udpToPartnerStateOne_ = value; }

  // Drops everything recorded. The ended carriers' states hold what the
  // carriers left behind (handlers that hold the carriers, which hold this
  // session): a harness that keeps the session discards them when it is done.
  void ClearRecords() {
    std::vector<Ended> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(ended_);
      delivered_.clear();
      sent_.clear();
      requests_.clear();
    }
    for (Ended& end : ended) {
      if (end.state) end.state->Discard();
    }
  }

  // ---- the record ----
  std::vector<Delivered> DeliveredCommands() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::vector<Sent> SentCommands() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<Ended> EndedCarriers() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::vector<CarrierRequest> CarrierRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int ActiveCarrierChanges() const {
    std::lock_guard lock(mutex_);
    return activeChanges_;
  }
  int EndLiveCarriersCalls() const {
    std::lock_guard lock(mutex_);
    return endLiveCarriers_;
  }
  std::uint32_t FeatureFlags() const {
    std::lock_guard lock(mutex_);
    return features_;
  }

 private:
  oxhelper::CarrierType allowedCarrierType_ = oxhelper::CarrierType::None;
  std::optional<bool> switchOutcome_ = true;
  CarrierSwitchHandler switchHandler_;
  int switchRequests_ = 0;
  Strand strand_;
  const std::uint64_t id_;
  std::atomic<std::uint32_t> clientId_;
  std::atomic<bool> reconnectEnabled_{false};
  IdentifyRecord identify_{};
  std::atomic<int> sessionType_{SessionType_RoutingSession};
  int direction_ = Direction_Incoming;
  int endSessionSupport_ = 0;
  std::pair<std::uint32_t, std::int32_t> sessionId_{0, 0};
  std::int32_t readBufferSize_ = 65536;
  oxasiolib::IProcessCommandHandler* handler_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> udpToRouterAllowed_{true};
  std::atomic<oxhelper::CarrierType> currentCarrierType_{oxhelper::CarrierType::Router};
  std::atomic<std::int32_t> routerEndReason_{0};
  std::atomic<bool> udpToPartnerStateOne_{false};
  RecordingCommandHandler* routing_ = nullptr;

  mutable std::mutex mutex_;
  std::uint32_t features_ = 0;
  int endLiveCarriers_ = 0;
  std::weak_ptr<oxasiolib::ICarrier> router_;
  std::vector<Delivered> delivered_;
  std::vector<Sent> sent_;
  std::vector<Ended> ended_;
  std::vector<CarrierRequest> requests_;
  int activeChanges_ = 0;
  CarrierLookup lookup_;
  SendHook sendHook_;
  RequestHook requestHook_;
  std::function<void()> activeChangedHook_;
};

}  // namespace oxtest::transporttest

#pragma once
// The session manager's incoming-session side as the user interface sees it,
// for tests: a manager whose signal the test fires, entries and their
// sessions, and remote-support panels, all writing what happens to one
// journal (each line marked when it happened off the main thread).
// Header-only and free of the test framework.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionManager.h"
#include "app/sessions/SessionManager.h"
#include "gui/services/IRemoteSupportServerPanel.h"
#include "platform/MainQueue.h"

namespace oxtest {

// What happened, in order, on whichever thread.
struct SessionJournal {
  void Add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line + (oxplatform::IsMainThread() ? "" : " (off main)"));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A session's server endpoint of which only RequestState is asked.
class RecordingIncomingSession : public oxbasesession::ISessionEndpointServer {
 public:
  explicit RecordingIncomingSession(SessionJournal& journal) : journal_(journal) {}
  void RequestState() override { journal_.Add("asked"); }
  std::shared_ptr<oxbasesession::ISessionInformationServer> GetSessionInformationObject() const override {
    return nullptr;
  }
  Part GetReceiveWatcher() const override { return nullptr; }
  Part GetEndpointPartC() const override { return nullptr; }
  Part GetDisplayComponent() const override { return nullptr; }
  std::shared_ptr<oxbasesession::ISessionFeatureAccessControlsServer> GetAccessControlsFeature() const override {
    return nullptr;
  }
  Part GetEndpointPartF() const override { return nullptr; }
  Part GetEndpointPartG() const override { return nullptr; }
  Part GetEndpointPartH() const override { return nullptr; }
  std::shared_ptr<oxbasesession::ISessionEndpoint> GetSessionEndpoint() override { return nullptr; }
  void SetLinkedObject(const std::weak_ptr<void>&) override {}
  SessionJournal& journal_;
};

class RecordingIncomingEntry : public oxsessionmanagement::IIncomingSessionEntry {
 public:
  RecordingIncomingEntry(std::int32_t id, SessionJournal& journal)
      : id_(id), journal_(journal), session_(std::make_shared<RecordingIncomingSession>(journal)) {}
  oxbasesession::SessionType GetSessionType() const override { return 0; }
  std::int32_t GetSessionID() const override { return id_; }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return nullptr; }
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>&) override { return false; }
  void End(std::int32_t reason) override { journal_.Add("end " + std::to_string(reason)); }
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return session_; }
  oxsessionmanagement::SessionState GetState() const override { return oxsessionmanagement::SessionState::Running; }
  void TakeOver(const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>&) override {}
  std::int32_t id_;
  SessionJournal& journal_;
  std::shared_ptr<RecordingIncomingSession> session_;
};

// A session manager whose incoming-session signal the test fires itself.
class RecordingSessionManager : public oxsessionmanagement::SessionManager,
                                public std::enable_shared_from_this<RecordingSessionManager> {
 public:
  RecordingSessionManager() : SessionManager(nullptr) {}
  boost::signals2::connection ConnectIncomingSessionAdded(IncomingSessionSlot slot) override {
    return signal.connect(std::move(slot));
  }
  std::shared_ptr<void> GetExtensionObject() override { return nullptr; }
  bool CreateMeetingSession(const std::shared_ptr<oxshared::CPseudoSocket>&,
                            const std::shared_ptr<oxshared::CConnectParam>&) override {
    return false;
  }
  void HandleIncomingConnection(const CommandPtr&) override {}
  std::shared_ptr<oxsessionmanagement::ISessionManager> GetSharedSelf() override { return shared_from_this(); }

  boost::signals2::signal<void(const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>&)> signal;
};

class RecordingPanel : public oxgui::IRemoteSupportServerPanel {
 public:
  RecordingPanel(int number, SessionJournal& journal) : number_(number), journal_(journal) {}
  void Open() override { journal_.Add("open " + std::to_string(number_)); }
  void CloseOnMainThread() override { journal_.Add("close " + std::to_string(number_)); }
  int number_;
  SessionJournal& journal_;
};

// A panel maker that numbers its panels from 1 and notes each one it makes.
inline oxgui::RemoteSupportServerPanelMaker RecordingPanelMaker(SessionJournal& journal) {
  auto made = std::make_shared<int>(0);
  return [&journal, made](const std::shared_ptr<oxsessionmanagement::IIncomingSessionEntry>& entry) {
    journal.Add("panel for " + std::to_string(entry->GetSessionID()));
    return std::make_shared<RecordingPanel>(++*made, journal);
  };
}

}  // namespace oxtest

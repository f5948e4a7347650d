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

#include "app/sessions/ISessionManager.h"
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

class RecordingIncomingSession : public oxsessionmanagement::IIncomingSession {
 public:
  explicit RecordingIncomingSession(SessionJournal& journal) : journal_(journal) {}
  void RequestState() override { journal_.Add("asked"); }
  SessionJournal& journal_;
};

class RecordingIncomingEntry : public oxsessionmanagement::IIncomingSessionEntry {
 public:
  RecordingIncomingEntry(std::int32_t id, SessionJournal& journal)
      : id_(id), journal_(journal), session_(std::make_shared<RecordingIncomingSession>(journal)) {}
  std::int32_t GetSessionID() const override { return id_; }
  void End(std::int32_t reason) override { journal_.Add("end " + std::to_string(reason)); }
  std::shared_ptr<oxsessionmanagement::IIncomingSession> GetSession() const override { return session_; }
  std::int32_t id_;
  SessionJournal& journal_;
  std::shared_ptr<RecordingIncomingSession> session_;
};

class RecordingSessionManager : public oxsessionmanagement::ISessionManager {
 public:
  boost::signals2::connection ConnectIncomingSession(IncomingSessionSlot slot) override {
    return signal.connect(std::move(slot));
  }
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

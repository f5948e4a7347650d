#pragma once
// A GUI state: keeps the last (value, active) of the GUI-state IDs it
// observes and recomputes its output (a "CGS" user setting) whenever one of
// them or one of the settings it reads changes.
//
// Each state runs on a strand of its own: SetState, Notify's update and a
// subclass's own entries (the status text, its expiry, Shutdown) are posted
// there, so that updates of one state never overlap and the last update
// always reads the newest settings. Only the table of states is read from
// other threads, under its mutex.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/DeadlineTimer.h"

namespace oxhelper {
class ISettings;
}

namespace oxgui {

class CGUIStateManager;

// What the manager and its states work with.
struct GUIStateEnvironment {
  // Null: the process-wide I/O service.
  boost::asio::io_context* service = nullptr;
  // Null: the GUI's user settings (UserSettingsInstance) when the state is made.
  std::shared_ptr<oxhelper::ISettings> settings;
  // Empty: the default timer factory.
  oxhelper::DeadlineTimerFactory timers;

  // The same with every default filled in.
  GUIStateEnvironment Resolved() const;
};

class CGUIState : public std::enable_shared_from_this<CGUIState> {
 public:
  struct Entry {
    std::int32_t value = 0;
    bool active = false;
  };

  explicit CGUIState(GUIStateEnvironment environment = {});
  CGUIState(const CGUIState&) = delete;
  CGUIState& operator=(const CGUIState&) = delete;
  virtual ~CGUIState();

  virtual void Initialize(CGUIStateManager& manager) = 0;
  // Nothing here; the status text stops expiring.
  virtual void Shutdown() {}

  // The last (value, active) of the ID; (0, false) for an ID never set.
  Entry GetState(std::int32_t id) const;
  // Stores the entry on the state's strand, then updates.
  void SetState(std::int32_t id, std::int32_t value, bool active);
  // Posts an update to the state's strand. Throws std::bad_weak_ptr when no
  // shared pointer owns the state.
  void Notify();

 protected:
  virtual void UpdateImpl() = 0;

  // Runs the call on the state's strand, the state kept alive until then.
  template <class Call>
  void Post(Call call) {
    boost::asio::post(m_strand, [self = shared_from_this(), call = std::move(call)]() mutable { call(); });
  }
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  const Strand& GetStrand() const { return m_strand; }
  const std::shared_ptr<oxhelper::ISettings>& Settings() const { return m_environment.settings; }
  const GUIStateEnvironment& Environment() const { return m_environment; }
  // A change of the setting calls Notify while the state lives.
  void NotifyOnChangeOf(const std::wstring& key);

 private:
  const GUIStateEnvironment m_environment;
  Strand m_strand;
  mutable std::mutex m_mutex;
  std::map<std::int32_t, Entry> m_states;
  std::vector<boost::signals2::scoped_connection> m_connections;
};

}  // namespace oxgui

#pragma once
// The GUI object of one incoming remote-support session: it knows the
// session (its entry in the session manager, held weakly), opens the chat
// screen and the clipboard bridge when the session starts and takes them
// down when the session ends. The platform's panel (CRemoteSupportServerPaneliOS)
// is the one made; this base answers the hub's session state changes (1041)
// and ends the session when the user closes the chat.
//
// A state change of the panel's own session to teardown (8), teardown done
// (16) or ended (32) closes the panel on the main thread; other sessions'
// changes and other states change nothing. Without its entry the panel has
// no session (-1): no change matches it and ending does nothing.
//
// Threads: hub events come on network threads and only queue the close;
// Open and Close run on the main thread. The entry is held weakly and locked
// for each call; nothing is held locked while the hub or the entry is called.

#include <cstdint>
#include <memory>

#include "core/settings/CEventHub.h"
#include "gui/services/IRemoteSupportServerPanel.h"

namespace oxsessionmanagement {
class IIncomingSessionEntry;
}

namespace oxgui {

class CRemoteSupportServerPanel : public oxshared::IEventHandler,
                                  public IRemoteSupportServerPanel,
                                  public std::enable_shared_from_this<CRemoteSupportServerPanel> {
 public:
  static constexpr std::int32_t kNoSession = -1;
  static constexpr std::int32_t kStateTeardown = 8;
  static constexpr std::int32_t kStateTeardownDone = 16;
  static constexpr std::int32_t kStateEnded = 32;
  // The entry's end reason when the user closes the chat.
  static constexpr std::int32_t kEndByUser = 1;

  ~CRemoteSupportServerPanel() override;
  CRemoteSupportServerPanel(const CRemoteSupportServerPanel&) = delete;
  CRemoteSupportServerPanel& operator=(const CRemoteSupportServerPanel&) = delete;

  // 1041 of the panel's own session: 8, 16 and 32 close it.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;
  // Main thread.
  void Open() override = 0;
  virtual void Close() = 0;
  virtual void CreateChatWindow() = 0;

  // The entry's session ID; -1 when the entry has gone.
  std::int32_t GetSessionId() const;
  // Close on the main thread: at once when called there, else queued
  // without waiting; the queued call keeps the panel alive until it ran.
  void CloseOnMainThread() override;
  // Ends the session (reason 1) while the entry is alive.
  void EndSession();

 protected:
  CRemoteSupportServerPanel(std::weak_ptr<oxsessionmanagement::IIncomingSessionEntry> entry,
                            std::shared_ptr<oxshared::CEventHub> hub);
  // The steps of making a panel once it is owned by a shared pointer: the
  // chat window made, the hub's 1041 registered.
  void Wire();

 private:
  const std::weak_ptr<oxsessionmanagement::IIncomingSessionEntry> m_entry;
};

}  // namespace oxgui

#pragma once
// Which case the ID label shows, from the network side's settings, written
// into "CGSIDLabelContent": 1 online (logged in, not LAN only), 2 reachable
// on the local network only (network there and direct LAN, or logged in with
// LAN only), else 0 not connected. The setting is written again whenever an
// input changed (the IDs included), and only then.

#include <cstdint>

#include "gui/state/CGUIState.h"

namespace oxgui {

class CIDLabelContent : public CGUIState {
 public:
  struct Inputs {
    bool networkAvailable = false;
    bool loggedIn = false;
    bool directLan = false;
    bool lanOnly = false;
  };

  explicit CIDLabelContent(GUIStateEnvironment environment = {});

  void Initialize(CGUIStateManager& manager) override;

  static std::int32_t ContentFor(const Inputs& inputs);

 protected:
  void UpdateImpl() override;

 private:
  // The last values seen (on the strand).
  Inputs m_last;
  std::int32_t m_sessionId = 0;
  std::int32_t m_tsUserId = 0;
  std::int32_t m_serverId = 0;
};

}  // namespace oxgui

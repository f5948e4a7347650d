#pragma once
// The partner name cache of the GUI process. This platform keeps no names:
// every lookup is empty, and a name request of a per-session process
// (control type 62) is answered with empty names (control type 63).

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/CNameCache.h"

namespace oxgui {

class CNameCacheGUI : public oxshared::CNameCache {
 public:
  // Puts a new cache in the process-wide slot when it is empty; answers the
  // cache in the slot (the first one stays).
  static std::shared_ptr<oxshared::CNameCache> Create();

  std::wstring GetPrimaryName(std::uint32_t id) override { return std::wstring(); }
  std::wstring GetSecondaryName(std::uint32_t id) override { return std::wstring(); }
  std::wstring GetTertiaryName(std::uint32_t id) override { return std::wstring(); }
  // Answers through the process's channel endpoint, to the per-session
  // processes: parameter 1 the ID asked for, 2 the tertiary name, 3 the
  // secondary name. Nothing without a command or an endpoint.
  void HandleNameRequest(const oxinterprocessbase::ChannelCommandPtr& command) override;
};

}  // namespace oxgui

#pragma once
// The process-wide cache of partner names: the shared layer asks it for the
// name of a participant or account ID, and the channel hands it the name
// requests (control type 62) and pushes (63) of other processes. The base
// knows no names; the GUI process's cache derives from it. An empty answer
// means that no name is known.

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/ClientEndpointCollaborators.h"

namespace oxshared {

class CNameCache : public oxinterprocessbase::INameCacheChannel {
 public:
  ~CNameCache() override;

  // A participant with the ID was added or changed; nothing here.
  virtual void OnNameChanged(std::uint32_t id) {}
  // Empty here.
  virtual std::wstring GetPrimaryName(std::uint32_t id) { return std::wstring(); }
  virtual std::wstring GetSecondaryName(std::uint32_t id) = 0;
  virtual std::wstring GetTertiaryName(std::uint32_t id) = 0;
  // Both do nothing here.
  void HandleNamePush(const oxinterprocessbase::ChannelCommandPtr& command) override {}
  void HandleNameRequest(const oxinterprocessbase::ChannelCommandPtr& command) override {}

  // The process-wide cache; empty until one is put in the slot.
  static std::shared_ptr<CNameCache> GetInstance();
  // Puts the cache in the slot when the slot is empty and answers the cache
  // in the slot (the first one stays). An empty cache empties the slot.
  static std::shared_ptr<CNameCache> SetInstance(std::shared_ptr<CNameCache> cache);
};

// The primary name (only when primaryFirst), else the secondary, else the
// tertiary: the first that is not empty. Empty without a cache.
std::wstring GetDisplayName(const std::shared_ptr<CNameCache>& cache, std::uint32_t id, bool primaryFirst);

}  // namespace oxshared

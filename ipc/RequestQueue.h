#pragma once
// The configuration requests waiting to go out: sessions that wait for all
// their features, and per session the single features asked for. A session
// is never in both; a session that asks for all absorbs its feature
// requests. Sessions waiting for all features leave first, smallest first.
// Not locked: the controller guards it (its lock B).

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "ipc/RequestData.h"

namespace oxconfiguration {

class RequestQueue {
 public:
  RequestQueue() = default;
  virtual ~RequestQueue() = default;

  // Nothing when the session already waits for all its features.
  void AddFeature(std::uint32_t session, FeatureID feature);
  void AddSession(std::uint32_t session);
  void AddSessions(const std::vector<std::uint32_t>& sessions);
  std::optional<RequestData> Pop();
  bool Empty() const { return m_allFeatures.empty() && m_features.empty(); }

 private:
  std::set<std::uint32_t> m_allFeatures;
  std::unordered_map<std::uint32_t, std::set<FeatureID>> m_features;
};

}  // namespace oxconfiguration

/*
 * Collects requests in two containers so that repeats merge: a feature or session added twice
 * before Pop leaves as one request.
 */
#include "ipc/RequestQueue.h"

#include <utility>

namespace oxconfiguration {

void RequestQueue::AddFeature(std::uint32_t session, FeatureID feature) {
  if (m_allFeatures.count(session) != 0) return;
  m_features[session].insert(feature);
}

void RequestQueue::AddSession(std::uint32_t session) {
  m_allFeatures.insert(session);
  m_features.erase(session);
}

void RequestQueue::AddSessions(const std::vector<std::uint32_t>& sessions) {
  for (const std::uint32_t session : sessions) AddSession(session);
}

std::optional<RequestData> RequestQueue::Pop() {
  if (!m_allFeatures.empty()) {
    const std::uint32_t session = *m_allFeatures.begin();
    m_allFeatures.erase(m_allFeatures.begin());
    return RequestData(session, {});
  }
  if (m_features.empty()) return std::nullopt;
  auto first = m_features.begin();
  // The feature set is moved out before the erase destroys its entry. The map is unordered, so
  // sessions with single features leave in no particular order.
  RequestData request(first->first, std::move(first->second));
  m_features.erase(first);
  return request;
}

}  // namespace oxconfiguration

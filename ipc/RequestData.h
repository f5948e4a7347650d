#pragma once
// One queued configuration request: a session and the features asked for;
// an empty set asks for every feature registered for the session.

#include <cstdint>
#include <set>
#include <utility>

#include "ipc/ConfigurationCommand.h"

namespace oxconfiguration {

class RequestData {
 public:
  RequestData(std::uint32_t session, std::set<FeatureID> features)
      : m_session(session), m_features(std::move(features)) {}
  virtual ~RequestData() = default;
  RequestData(const RequestData&) = default;
  RequestData& operator=(const RequestData&) = default;

  std::uint32_t GetSessionID() const { return m_session; }
  bool IsAllFeatures() const { return m_features.empty(); }
  const std::set<FeatureID>& GetFeatures() const { return m_features; }

 private:
  std::uint32_t m_session;
  std::set<FeatureID> m_features;
};

}  // namespace oxconfiguration

#pragma once
// A module with provided features of one group: the features it offers
// (provided, fixed once the concrete module is built), the values the
// partner's requests named (requested), the provided values requested so far
// (accepted: it only grows) and the partner's current subscription
// (subscribed: a copy of accepted taken at each request, emptied when the
// module stops or fails).
//
// The partner's requests feed `requested`, so it is bounded: values the
// module does not provide are kept only while fewer than kMaxRequested
// values are held; the rest are dropped and counted in one line per request.
// Provided values are always kept, so nothing that could be accepted is lost.
//
// Threads: the sets are guarded by one mutex, held for no call out.

#include <boost/format.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CProvidedFeatureModuleBase.h"

namespace oxremotesupport {

using FeatureSet = std::set<std::int32_t>;

template <typename Group, typename Helper>
class CProvidedFeatureModule : public CProvidedFeatureModuleBase {
 public:
  // The module type of a request or discovery.
  static constexpr std::uint8_t kParamModuleType = 1;  // RSCmdParamProvidedFeatureModuleType
  static constexpr std::size_t kMaxRequested = 1024;

  using CProvidedFeatureModuleBase::CProvidedFeatureModuleBase;

  // The module's stop or failure ends the partner's subscription.
  void onStopped() override {
    ClearSubscribed();
    CProvidedFeatureModuleBase::onStopped();
  }
  void onError() override {
    ClearSubscribed();
    CProvidedFeatureModuleBase::onError();
  }
  // A hook for the concrete module; nothing here.
  virtual void OnProvidedFeaturesHook() {}

  // True when parameter 1 names this module's type. Missing: a level-300
  // line and false; another type: false without a line.
  bool CheckIfResponsible(const oxhelper::BCommand& command) const {
    const auto [width, type] = command.GetParamInt(kParamModuleType);
    if (width == 0) {
      oxhelper::LogText(L"CProvidedFeatureModule::CheckIfResponsible: RSCmdParamProvidedFeatureModuleType not set",
                        300);
      return false;
    }
    return type == GetModuleType();
  }

  FeatureSet GetProvidedFeatures() const {
    std::lock_guard lock(m_featuresMutex);
    return m_provided;
  }
  FeatureSet GetRequestedFeatures() const {
    std::lock_guard lock(m_featuresMutex);
    return m_requested;
  }
  FeatureSet GetAcceptedFeatures() const {
    std::lock_guard lock(m_featuresMutex);
    return m_accepted;
  }
  FeatureSet GetSubscribedFeatures() const {
    std::lock_guard lock(m_featuresMutex);
    return m_subscribed;
  }

 protected:
  // For the concrete module's constructor.
  void SetProvidedFeatures(FeatureSet provided) {
    std::lock_guard lock(m_featuresMutex);
    m_provided = std::move(provided);
  }

  // Takes the values of one request; returns (accepted, subscribed) after it.
  FeatureSet TakeRequest(const std::vector<std::int32_t>& values) {
    std::size_t dropped = 0;
    FeatureSet accepted;
    {
      std::lock_guard lock(m_featuresMutex);
      for (const std::int32_t value : values) {
        const bool provided = m_provided.count(value) != 0;
        if (provided) {
          m_requested.insert(value);
          m_accepted.insert(value);
        } else if (m_requested.count(value) == 0) {
          if (m_requested.size() < kMaxRequested) {
            m_requested.insert(value);
          } else {
            ++dropped;
          }
        }
      }
      m_subscribed = m_accepted;
      accepted = m_accepted;
    }
    if (dropped != 0) {
      oxhelper::LogFormatted(boost::wformat(L"CProvidedFeatureModule: %1% requested features not kept") % dropped,
                             300);
    }
    return accepted;
  }

 private:
  void ClearSubscribed() {
    std::lock_guard lock(m_featuresMutex);
    m_subscribed.clear();
  }

  mutable std::mutex m_featuresMutex;
  FeatureSet m_provided;
  FeatureSet m_requested;
  FeatureSet m_accepted;
  FeatureSet m_subscribed;
};

}  // namespace oxremotesupport

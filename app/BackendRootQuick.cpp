#include "app/BackendRootQuick.h"

#include <utility>

#include "core/runtime/Edition.h"
#include "core/runtime/IDispatcher.h"
#include "core/runtime/Logging.h"
#include "core/settings/ISettings.h"

namespace oxmodellocator::Detail {

bool BackendRootQuick::IsEditionServed(std::uint32_t edition) {
  switch (edition) {
    case 2:
    case 3:
    case 10:
    case 11:
    case 20:
    case 21:
      return true;
    default:
      return false;
  }
}

BackendRootQuick::BackendRootQuick(std::shared_ptr<oxclientbase::IDispatcher> dispatcher,
                                   std::shared_ptr<oxclientbase::IDispatcher> strandDispatcher,
                                   std::shared_ptr<oxhelper::ISettings> userSettings)
    : m_dispatcher(std::move(dispatcher)),
      m_strandDispatcher(std::move(strandDispatcher)),
      m_userSettings(std::move(userSettings)) {
  if (!IsEditionServed(oxhelper::GetEdition())) {
    oxhelper::LogText(L"BackendRootQuick: must not be used in this edition", 400);
  }
}

BackendRootQuick::~BackendRootQuick() = default;

}  // namespace oxmodellocator::Detail

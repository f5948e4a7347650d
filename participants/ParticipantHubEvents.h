#pragma once
// Raises an event of the participant managers on the process's event hub, if
// there is one. A receiver that throws is logged under the raiser's name and
// does not reach the manager that raised it (the receivers after it miss
// that firing).
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"

#include <exception>
#include <memory>
#include <string>

namespace oxshared {

inline void FireParticipantHubEvent(const std::wstring& raiser, eEventType type,
                                    const std::shared_ptr<CEventProperties>& properties) {
  const std::shared_ptr<CEventHub> hub = CEventHub::GetInstance();
  if (!hub) return;
  try {
    hub->FireEvent(type, properties);
  } catch (const std::exception& e) {
    oxhelper::LogException(raiser + L": a receiver of event " + std::to_wstring(type), e);
  }
}

}  // namespace oxshared

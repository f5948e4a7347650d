#pragma once
// The nested monitoring value (type -1): an ordered map from a 32-bit key to
// further values, copied from the map it is made from. The process list is
// one: its keys are the process IDs, and each entry is again a nested value
// keyed by the process fields (the MP_ feature keys). The JSON writer renders
// no nested value; the running-processes module walks the map itself.
#include <cstdint>
#include <map>
#include <memory>

#include "remotesupport/monitoring/IMonitorData.h"

namespace oxremotesupport {

class CMonitorDataInternal : public IMonitorData {
 public:
  using Children = std::map<std::int32_t, std::shared_ptr<IMonitorData>>;

  explicit CMonitorDataInternal(Children children);

  std::int32_t GetType() const override;
  const Children& GetChildren() const;

 private:
  const Children m_children;
};

}  // namespace oxremotesupport

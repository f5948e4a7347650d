#pragma once
// Writes down the changes of observed key paths, in order, as
// "<key>=<value>": only changes, not the value at the start.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/support/KVOControllerHelper.h"

namespace oxtest {

class ObservationRecord {
 public:
  template <class T>
  void Watch(const std::shared_ptr<T>& object, const std::string& key, std::function<std::string(T&)> value) {
    kvo.observe(object, key, oxgui::KVOControllerHelper::kOptionNew,
                [this, key, value](T& observed) { seen.push_back(key + "=" + value(observed)); });
  }
  // What was written down since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(seen);
    return taken;
  }

  std::vector<std::string> seen;
  oxgui::KVOControllerHelper kvo;
};

}  // namespace oxtest

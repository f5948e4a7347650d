#pragma once
// Records the errors a send handler was called with (also after the log went
// out of scope).

#include "transport/connection/IConnection.h"

#include <boost/system/error_code.hpp>

#include <memory>
#include <vector>

namespace oxtest::transporttest {

class HandlerLog {
 public:
  oxasiolib::SendHandler Handler() {
    return [record = record_](const boost::system::error_code& error) { record->push_back(error); };
  }
  const std::vector<boost::system::error_code>& calls() const { return *record_; }

 private:
  std::shared_ptr<std::vector<boost::system::error_code>> record_ =
      std::make_shared<std::vector<boost::system::error_code>>();
};

}  // namespace oxtest::transporttest

#pragma once
// Error category of a failed text conversion. The only value the conversions
// report is 1.
#include <boost/system/error_code.hpp>

#include <string>

namespace oxhelper {

class StringConversionErrorCategory : public boost::system::error_category {
 public:
  static const StringConversionErrorCategory& Instance();

  const char* name() const noexcept override;
  std::string message(int value) const override;
};

}  // namespace oxhelper

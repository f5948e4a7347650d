#pragma once
// One measurement of a device monitor (processor load, memory, storage,
// battery, wireless network, the process list): a small value, filled when
// it is made and never changed afterwards, so that it may be shared between
// threads freely. Its type code names the kind of its elements and whether
// it holds one or several:
//
//   1/2 wide texts, 3/4 booleans, 5/6 32-bit integers, 7/8 64-bit integers,
//   9/10 32-bit floats, 11/12 64-bit floats (no value of this device has
//   them; peers of other devices may), -1 a nested map of values.
//
// The first code of each pair stands for none or one element, the second
// for two or more.
#include <cstdint>

namespace oxremotesupport {

class IMonitorData {
 public:
  virtual ~IMonitorData() = default;
  virtual std::int32_t GetType() const = 0;
};

}  // namespace oxremotesupport

#pragma once
// The combiner of the channel's signals whose slots may take what they are
// given: it calls the slots in the signal's order and stops at the first one
// that returns true; the signal's result is whether one did (false when none
// did or none is connected). A slot after the first true one is not called.

namespace oxhelper {

struct FirstTrueCombiner {
  using result_type = bool;
  template <class InputIterator>
  bool operator()(InputIterator first, InputIterator last) const {
    for (; first != last; ++first) {
      if (*first) return true;
    }
    return false;
  }
};

}  // namespace oxhelper

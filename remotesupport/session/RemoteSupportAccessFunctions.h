#pragma once
// What the login of an incoming remote-support connection asks about this
// device's modules: the module types it offers, those a session must take
// (with confirmation), and whether a partner's required types meet the
// offered ones (at least one in common), so that a partner that needs none
// of them is refused before the session exists. Stateless: every answer
// reads the edition's module switches afresh.

#include <cstdint>
#include <vector>

#include "authentication/IRemoteSupportAccessFunctions.h"

namespace oxremotesupportsession {

class RemoteSupportAccessFunctions : public oxshared::IRemoteSupportAccessFunctions {
 public:
  // Ascending, without duplicates.
  void GetSupportedModules(std::vector<std::int32_t>& modules) const override;
  std::vector<std::int32_t> GetModulesNeedingConfirmation() const;
  // True when some type of `required` occurs in `supported`; false for an
  // empty `required`.
  bool HasCommonModule(const std::vector<std::int32_t>& required,
                       const std::vector<std::int32_t>& supported) const override;
};

}  // namespace oxremotesupportsession

#pragma once
// Whether a remote-support session that turns into a meeting-like session
// runs its own pseudo router: asked by direction control when the GUI side
// changes the session mode to kind 10.

#include <cstdint>

namespace oxnetwork {

class IRemoteSupportPseudoRouterLogic {
 public:
  virtual ~IRemoteSupportPseudoRouterLogic() = default;
  // (a flag of the caller, the mode value of the change, the session's outgoing flag).
  virtual bool IsPseudoRouterWanted(bool forced, std::int32_t value, bool outgoing) = 0;
};

class RemoteSupportPseudoRouterLogicImpl : public IRemoteSupportPseudoRouterLogic {
 public:
  // The mode value that always asks for one.
  static constexpr std::int32_t kPseudoRouterValue = 5;

  // True for the value 5, a forced request, or an incoming session.
  bool IsPseudoRouterWanted(bool forced, std::int32_t value, bool outgoing) override;
};

}  // namespace oxnetwork

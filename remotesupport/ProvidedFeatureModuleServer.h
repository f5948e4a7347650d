#pragma once
// The server side of the provided-feature negotiation. The partner asks a
// module which features it provides (RS 20, answered by RS 21 with the
// provided set) and then which it wants (RS 22, answered by RS 23 with the
// accepted set); parameter 1 of each names the module type, parameter 2 holds
// the values as a list of 32-bit integers, ascending in the answers. The
// answers go to the session on stream 14 whatever the module's run state
// (the session caches them until the stream exists). A discovery or request
// for another module type, or without a type, is not handled, so that the
// manager offers it to the next module.

#include <boost/format.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CProvidedFeatureModule.h"
#include "remotesupport/CRemoteSupportSession.h"

namespace oxremotesupport {

template <typename Group, typename Helper>
class ProvidedFeatureModuleServer : public CProvidedFeatureModule<Group, Helper> {
  using Base = CProvidedFeatureModule<Group, Helper>;

 public:
  static constexpr std::uint8_t kParamFeatures = 2;
  static constexpr std::uint8_t kClassRemoteSupport = 12;
  static constexpr std::uint32_t kRemoteSupportStream = 14;

  using Base::Base;

  // RS 20 and 22 of the partner; true when this module answered.
  bool ProcessProvidedFeatureRSCommand(const oxhelper::BCommand& command, const RSModule::SessionPtr& session) {
    const std::uint8_t type = command.GetCommandType();
    if (type == oxhelper::RSCmdRequestProvidedFeatures) {
      if (!this->CheckIfResponsible(command)) return false;
      const FeatureSet accepted = this->TakeRequest(command.GetParamVectorOfInt(kParamFeatures).second);
      SubscribeFeature(accepted);
      Answer(oxhelper::RSCmdRequestProvidedFeaturesResponse, accepted, session);
      return true;
    }
    if (type == oxhelper::RSCmdDiscoverProvidedFeatures) {
      if (!this->CheckIfResponsible(command)) return false;
      Answer(oxhelper::RSCmdDiscoverProvidedFeaturesResponse, this->GetProvidedFeatures(), session);
      return true;
    }
    oxhelper::LogFormatted(
        boost::wformat(L"ProvidedFeatureModuleServer::ProcessProvidedFeatureRSCommand: Received unexpected command %1%") %
            static_cast<int>(type),
        200);
    return false;
  }

  // The partner's subscription after each request; nothing here.
  virtual void SubscribeFeature(FeatureSet /*subscribed*/) {}

 private:
  void Answer(std::uint8_t type, const FeatureSet& values, const RSModule::SessionPtr& given) {
    oxhelper::BCommand answer(type, kClassRemoteSupport, std::shared_ptr<const oxhelper::BCommand>());
    answer.AddParamInt(Base::kParamModuleType, this->GetModuleType());
    answer.AddParamVectorOfInt(kParamFeatures, std::vector<std::int32_t>(values.begin(), values.end()));
    const RSModule::SessionPtr session = given ? given : this->GetSession();
    if (!session) {
      oxhelper::LogFormatted(
          boost::wformat(L"ProvidedFeatureModuleServer::ProcessProvidedFeatureRSCommand: no session for answer %1%") %
              static_cast<int>(type),
          300);
      return;
    }
    session->SendRSCommand(answer, kRemoteSupportStream);
  }
};

}  // namespace oxremotesupport

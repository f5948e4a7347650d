/*
 * Hands the router's capacity and round-trip lists from one command to the router carrier's
 * estimator, storing each list before asking for a report.
 */
#include "network/session/BandwidthTest.h"

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "network/session/CClientBandwidthEstimator.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "transport/carrier/Carrier.h"

#include <memory>
#include <utility>
#include <vector>

namespace oxnetwork {

void BandwidthTest::Received_RouterBandwidthResults(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  if (!session.carrierControl) return;
  const oxhelper::CarrierType carrierType = session.carrierControl->GetCarrierType();
  // The router carrier is fetched by type because the session may currently be using another one;
  // its results are stored even then.
  const std::shared_ptr<oxasiolib::Carrier> router = session.carrierControl->GetCarrier(oxhelper::CarrierType::Router);
  if (!router) return;
  const auto estimator = std::dynamic_pointer_cast<CClientBandwidthEstimator>(router->GetBandwidthEstimator());
  const std::pair<std::uint8_t, std::int32_t> lists[] = {{kParamCapacities, CClientBandwidthEstimator::kKindCapacity},
                                                         {kParamRoundTrips, CClientBandwidthEstimator::kKindRoundTrip}};
  // The lists are handled in turn, so if the second fails to parse, the first has already been
  // stored and perhaps reported.
  try {
    for (const auto& [param, kind] : lists) {
      const std::vector<oxhelper::ClientBandwidthResult> list =
          oxhelper::ByteArrayHelper::ByteArrayTupleToVector<oxhelper::ClientBandwidthResult>(
              command.GetParam(param),
              [](const std::uint8_t* bytes, std::uint32_t length) {
                return oxhelper::ClientBandwidthResultFromByteArray(bytes, length);
              })
              .second;
      // An empty list leaves the estimator's earlier results of that kind in place.
      if (!estimator || list.empty()) continue;
      estimator->SetRouterResults(kind, list);
      // SendResults reads the table SetRouterResults has just filled, so the order matters.
      // Results for a carrier not in use are kept but not reported.
      if (carrierType == oxhelper::CarrierType::Router) estimator->SendResults(kind);
    }
  } catch (const oxhelper::CException& e) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogException(L"BandwidthTest::Received_RouterBandwidthResults exception when parsing results:", e);
    }
  }
}

}  // namespace oxnetwork

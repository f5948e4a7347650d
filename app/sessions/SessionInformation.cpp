/*
 * Turns the partner's information commands and session events into observable properties. The
 * handler parses and holds the state, and the properties are copies of its answers. An information
 * command refreshes every property, a session event only the lock and logon states. Slots run
 * during the copying, so the order of assignments is visible to them.
 */
#include "app/sessions/SessionInformation.h"

#include "core/runtime/Logging.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/PropertyHandler.h"
#include "core/settings/SettingsDomainPersistent.h"
#include "network/session/CConnectParam.h"

#include <boost/format.hpp>

#include <limits>
#include <utility>

namespace oxbasesession {
namespace {

constexpr std::uint8_t kParamInfoValue = 26;

// The handler's owner: a property handler of its own that keeps its values
// in memory only.
std::shared_ptr<oxhelper::PropertyHandler> MakeHandlerOwner() {
  auto owner = std::make_shared<oxhelper::PropertyHandler>(
      std::make_shared<oxhelper::SettingsDomainPersistent>(oxhelper::PropertyFlags{}));
  // Added before the handler is given this owner, so the property exists with value 0 from the
  // handler's first use.
  owner->AddProperty(oxshared::InfoCommandHandlerBase::kBrowserPartnerProperty, std::int32_t{0},
                     oxhelper::PropertyFlags(0, oxhelper::PropertyTypeCode::kInt));
  return owner;
}

// The partner's screen size; a size past what a CSize holds is no size.
CSize PartnerSize(std::uint32_t width, std::uint32_t height) {
  // Both sides must fit a signed 32-bit value, or the cast could turn negative. 2147483647 x 1080
  // is kept; 2147483648 x 1080 loses both sides, not just the width.
  constexpr std::uint32_t kLargest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (width <= kLargest && height <= kLargest) {
    return CSize{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  }
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"SessionInformation::UpdateFromPartnerInfo: partner size %1% x %2% out of range, taken as 0 x 0") %
            width % height,
        200);
  }
  return CSize{};
}

}  // namespace

SessionInformation::SessionInformation(const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                                       const std::shared_ptr<oxshared::CGeneralSocket>& socket)
    : m_handler(std::make_shared<oxshared::InfoCommandHandlerBase>(connectParam)), m_handlerOwner(MakeHandlerOwner()) {
  m_handler->SetOwner(m_handlerOwner);
  // These are starting values only: the first information command overwrites all four with the
  // handler's answers.
  if (connectParam && connectParam->GetConnectionType() == oxshared::CConnectParam::kTypeMeeting) {
    m_partnerFlag30.Set(true);
    m_partnerFlag31.Set(true);
    m_partnerFlag29.Set(true);
    m_partnerFlag47.Set(true);
  }
  m_handler->SetListener(socket);
}

SessionInformation::~SessionInformation() = default;

boost::signals2::connection SessionInformation::ConnectInfoValueChanged(const InfoValueSignal::slot_type& slot) {
  return m_infoValueSignal.connect(slot);
}

void SessionInformation::UpdateFromPartnerInfo(const oxhelper::BCommand& command) {
  // Set before the rest so that slots of the later properties already see who sent the command. A
  // slot on this property still finds the previous values in the others.
  m_partnerParticipant.Set(command.GetSourceParticipant());
  // Must come before the copying below, which would otherwise repeat the answers from the previous
  // command.
  m_handler->ReceivedInfo(command);
  const oxshared::InfoCommandHandlerBase& handler = *m_handler;
  m_partnerText28.Set(handler.GetText28());
  m_partnerText27.Set(handler.GetText27());
  m_partnerFlag30.Set(handler.CheckFlag30());
  m_partnerFlag85.Set(handler.GetFlag85());
  m_partnerFlag58.Set(handler.GetFlag58AboveZero());
  m_partnerFlag47.Set(handler.CheckFlag47());
  m_partnerFlag83.Set(handler.GetFlag83());
  m_partnerFlag29.Set(handler.CheckFlag29());
  m_partnerFlag31.Set(handler.CheckFlag31());
  m_partnerFlag89.Set(handler.GetFlag89());
  m_partnerFlag58Is1.Set(handler.GetFlag58EqualsOne());
  m_partnerText72.Set(handler.GetText72());
  m_partnerOS.Set(handler.GetOSVersion());
  m_partnerValue62.Set(handler.GetValue62());
  m_partnerValue61.Set(handler.GetValue61());
  m_partnerSize.Set(PartnerSize(handler.GetWidth(), handler.GetHeight()));
  m_partnerLockState.Set(handler.GetLockState());
  m_partnerFlag84.Set(handler.GetFlag84());
  m_partnerLogonState.Set(handler.GetLogonState());
  m_partnerVersion.Set(handler.GetVersionText());
  // Fired last, so its slots see every property already updated from this command.
  m_infoValueSignal(command.GetParamUInt(kParamInfoValue).second);
}

void SessionInformation::ApplySessionEvent(bool present, std::int32_t code) {
  if (!present) return;
  // The code goes through the handler, and both states are read back from it, so the handler and
  // the properties agree. The lock state is assigned first; its slots still see the earlier logon
  // state.
  m_handler->SetStateFromEvent(code);
  m_partnerLockState.Set(m_handler->GetLockState());
  m_partnerLogonState.Set(m_handler->GetLogonState());
}

}  // namespace oxbasesession

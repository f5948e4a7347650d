#pragma once
// What the partner told about itself, as observable properties: the session
// information keeps a partner-info handler of its own (with a property
// handler of its own whose property "54" marks a browser partner), lets it
// parse each information command and copies its answers into the
// properties, in a fixed order.
//
// Threads: built by the session's endpoint and touched on its strand only;
// slots run inside the assignments.

#include <memory>

#include "app/sessions/ISessionInformation.h"

namespace oxhelper {
class PropertyHandler;
}

namespace oxshared {
class CConnectParam;
class CGeneralSocket;
}  // namespace oxshared

namespace oxbasesession {

class SessionInformation : public virtual ISessionInformation {
 public:
  // A session of connection type 9 starts with the flags 30, 31, 29 and 47
  // set (each firing, in that order). The socket becomes the handler's
  // listener.
  SessionInformation(const std::shared_ptr<oxshared::CConnectParam>& connectParam,
                     const std::shared_ptr<oxshared::CGeneralSocket>& socket);
  SessionInformation(const SessionInformation&) = delete;
  SessionInformation& operator=(const SessionInformation&) = delete;
  ~SessionInformation() override;

  const Property<CSize>& GetPartnerSize() const override { return m_partnerSize; }
  const Property<bool>& GetPartnerFlag30() const override { return m_partnerFlag30; }
  const Property<bool>& GetPartnerFlag85() const override { return m_partnerFlag85; }
  const Property<bool>& GetPartnerFlag58() const override { return m_partnerFlag58; }
  const Property<bool>& GetPartnerFlag47() const override { return m_partnerFlag47; }
  const Property<bool>& GetPartnerFlag83() const override { return m_partnerFlag83; }
  const Property<bool>& GetPartnerFlag29() const override { return m_partnerFlag29; }
  const Property<bool>& GetPartnerFlag31() const override { return m_partnerFlag31; }
  const Property<bool>& GetPartnerFlag89() const override { return m_partnerFlag89; }
  const Property<bool>& GetPartnerFlag58Is1() const override { return m_partnerFlag58Is1; }
  const Property<bool>& GetPartnerFlag84() const override { return m_partnerFlag84; }
  const Property<int>& GetPartnerOS() const override { return m_partnerOS; }
  const Property<int>& GetPartnerValue62() const override { return m_partnerValue62; }
  const Property<int>& GetPartnerValue61() const override { return m_partnerValue61; }
  const Property<std::wstring>& GetPartnerText28() const override { return m_partnerText28; }
  const Property<std::wstring>& GetPartnerText27() const override { return m_partnerText27; }
  const Property<std::wstring>& GetPartnerText72() const override { return m_partnerText72; }
  const Property<std::wstring>& GetPartnerVersion() const override { return m_partnerVersion; }
  const Property<oxhelper::ParticipantIdentifier>& GetPartnerParticipant() const override {
    return m_partnerParticipant;
  }
  const Property<WindowsSessionEventValues>& GetPartnerLogonState() const override { return m_partnerLogonState; }
  const Property<WindowsSessionEventValues>& GetPartnerLockState() const override { return m_partnerLockState; }
  boost::signals2::connection ConnectInfoValueChanged(const InfoValueSignal::slot_type& slot) override;
  // The participant from parameter 248 first, then the handler parses the
  // command and the other twenty properties are assigned from it; last the
  // signal fires with parameter 26 (0 when absent).
  void UpdateFromPartnerInfo(const oxhelper::BCommand& command) override;
  // A session change of the partner (when present): the handler records the
  // code (5 logon, 6 logoff, 7 lock, 8 unlock), then the lock and the logon
  // state are assigned (both firing).
  virtual void ApplySessionEvent(bool present, std::int32_t code);

  const std::shared_ptr<oxshared::InfoCommandHandlerBase>& GetInfoCommandHandler() const { return m_handler; }
  // The handler's owner: its property "54" is 1 once the partner showed
  // itself as the browser client.
  const std::shared_ptr<oxhelper::PropertyHandler>& GetHandlerOwner() const { return m_handlerOwner; }

 private:
  template <typename T>
  using Observable = oxhelper::ObservableProperty<T>;

  Observable<CSize> m_partnerSize;
  Observable<bool> m_partnerFlag30{false};
  Observable<bool> m_partnerFlag85{false};
  Observable<bool> m_partnerFlag58{true};
  Observable<bool> m_partnerFlag47{false};
  Observable<bool> m_partnerFlag83{false};
  Observable<bool> m_partnerFlag29{false};
  Observable<bool> m_partnerFlag31{false};
  Observable<bool> m_partnerFlag89{false};
  Observable<bool> m_partnerFlag58Is1{false};
  Observable<bool> m_partnerFlag84{false};
  Observable<int> m_partnerOS{oxshared::InfoCommandHandlerBase::kUnknownOS};
  Observable<int> m_partnerValue62{-1};
  Observable<int> m_partnerValue61{-1};
  Observable<std::wstring> m_partnerText28;
  Observable<std::wstring> m_partnerText27;
  Observable<std::wstring> m_partnerText72;
  Observable<std::wstring> m_partnerVersion;
  Observable<oxhelper::ParticipantIdentifier> m_partnerParticipant;
  Observable<WindowsSessionEventValues> m_partnerLogonState{oxshared::windowssessionevent::Unknown};
  Observable<WindowsSessionEventValues> m_partnerLockState{oxshared::windowssessionevent::Unknown};
  InfoValueSignal m_infoValueSignal;
  std::shared_ptr<oxshared::InfoCommandHandlerBase> m_handler;
  std::shared_ptr<oxhelper::PropertyHandler> m_handlerOwner;
};

}  // namespace oxbasesession

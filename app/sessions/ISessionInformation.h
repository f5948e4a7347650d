#pragma once
// What the partner told about itself in its information command, as the
// session's user interface and features read it: one observable property per
// item (read-only views), and a signal with the value of the command's
// parameter 26. Every assignment fires its property's signal, also when the
// value does not change.
//
// Threads: the properties belong to the session's endpoint strand; their
// slots run there.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>

#include "app/sessions/InfoCommandHandlerBase.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ObservableProperty.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxbasesession {

// A width and a height.
struct CSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const CSize&) const = default;
};

class ISessionInformation {
 public:
  template <typename T>
  using Property = oxhelper::ReadOnlyObservableProperty<T>;
  using WindowsSessionEventValues = oxshared::windowssessionevent::WindowsSessionEventValues;
  using InfoValueSignal = boost::signals2::signal<void(std::uint32_t)>;

  virtual ~ISessionInformation() = default;

  // Initial values in brackets.
  virtual const Property<CSize>& GetPartnerSize() const = 0;                                   // (0, 0)
  virtual const Property<bool>& GetPartnerFlag30() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag85() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag58() const = 0;                                  // true
  virtual const Property<bool>& GetPartnerFlag47() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag83() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag29() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag31() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag89() const = 0;                                  // false
  virtual const Property<bool>& GetPartnerFlag58Is1() const = 0;                               // false
  virtual const Property<bool>& GetPartnerFlag84() const = 0;                                  // false
  virtual const Property<int>& GetPartnerOS() const = 0;                                       // 255
  virtual const Property<int>& GetPartnerValue62() const = 0;                                  // -1
  virtual const Property<int>& GetPartnerValue61() const = 0;                                  // -1
  virtual const Property<std::wstring>& GetPartnerText28() const = 0;                          // empty
  virtual const Property<std::wstring>& GetPartnerText27() const = 0;                          // empty
  virtual const Property<std::wstring>& GetPartnerText72() const = 0;                          // empty
  virtual const Property<std::wstring>& GetPartnerVersion() const = 0;                         // empty
  virtual const Property<oxhelper::ParticipantIdentifier>& GetPartnerParticipant() const = 0;  // (0, 0)
  virtual const Property<WindowsSessionEventValues>& GetPartnerLogonState() const = 0;         // 0
  virtual const Property<WindowsSessionEventValues>& GetPartnerLockState() const = 0;          // 0
  // The slot takes the unsigned parameter 26 of each information command.
  virtual boost::signals2::connection ConnectInfoValueChanged(const InfoValueSignal::slot_type& slot) = 0;
  // Takes the partner's information command (class 4, type 7).
  virtual void UpdateFromPartnerInfo(const oxhelper::BCommand& command) = 0;
};

}  // namespace oxbasesession

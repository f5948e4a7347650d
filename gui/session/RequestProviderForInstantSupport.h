#pragma once
// The GUI's registration as the provider of an instant-support session code
// with the network side, so that the master can route the supporter to this
// device. Control commands (class 1):
//
//   72 to the network side: {1: 0 register / 1 release, 2: 17 (provider
//      type), 4: the session-code command (class 21, type 1, {1: number})}
//   73 from it, the answer to 72: {1: 1 registered, else not}
//   77 from it, a registration error: {1: code, 2: text}
//
// A 73 is taken only as the answer to the registration sent last (its
// parameter 250 names it), a 77 only while a registration is requested; others
// are dropped with a line. The outcome reported to the requester: 1 not
// registered (73 other than 1);
// for an error 4 (code 1, invalid), 3 (code 2, expired), 2 (code 3, closed)
// or 0 (any other code). An error is also shown to the user through the
// platform part.
//
// Threads: the request and the release come from the main thread, commands
// arrive on the channel's dispatch thread. The callbacks are kept under the
// provider's mutex and called after it is unlocked: the outcome callback as a
// copy, the release callback moved out of its slot (so that it runs at most
// once per release, and a callback that releases the provider finds no
// locked mutex).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/GenericSessionIdentifier.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxinterprocessbase {
class InterProcessBase;
}

namespace oxgui {

class IRequestProviderForInstantSupportImpl;

class RequestProviderForInstantSupport : public oxinterprocessbase::IpcCommandHandlerBase,
                                         public std::enable_shared_from_this<RequestProviderForInstantSupport> {
 public:
  using OutcomeCallback = std::function<void(std::int32_t outcome)>;
  using ReleaseCallback = std::function<void()>;

  // The provider type the registration names.
  static constexpr std::int32_t kProviderType = 17;
  // How long a release waits for the network side's answer.
  static constexpr std::uint32_t kReleaseTimeoutSeconds = 10;

  // A provider with the product's platform part, registered with the
  // endpoint for its commands; it sends through that endpoint (none: nothing
  // is ever sent).
  static std::shared_ptr<RequestProviderForInstantSupport> Create(
      const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint);
  // The same with another platform part (tests).
  static std::shared_ptr<RequestProviderForInstantSupport> Create(
      const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint,
      std::shared_ptr<IRequestProviderForInstantSupportImpl> impl);

  RequestProviderForInstantSupport(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint,
                                   std::shared_ptr<IRequestProviderForInstantSupportImpl> impl);
  ~RequestProviderForInstantSupport() override;

  // Types 73 and 77 of class 1 are handled; anything else is not.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 1: 73, 77.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  // Keeps the code and the callback and sends the registration; false (and
  // nothing sent) without an endpoint.
  virtual bool RequestInstantSupport(const oxhelper::SupportSessionIdentifier& sessionCode, OutcomeCallback outcome);
  // Sends the release of the code requested last, and calls the callback once
  // the network side answers, the release times out (10 s) or is cancelled.
  // Before any request, or without an endpoint, nothing is sent and the
  // callback is never called.
  virtual void ReleaseInstantSupport(ReleaseCallback released);
  // The text shown for an error code: the looked-up text of codes 1-3, the
  // received text for any other.
  virtual std::wstring GetErrorText(std::int32_t code, const std::wstring& text) const;

 private:
  // Type 72 for the action (0 register, 1 release) and the kept code.
  oxhelper::BCommand MakeRegistration(std::int32_t action) const;
  void RunReleaseCallback();

  const std::weak_ptr<oxinterprocessbase::InterProcessBase> m_endpoint;
  const std::shared_ptr<IRequestProviderForInstantSupportImpl> m_impl;

  mutable std::mutex m_mutex;
  oxhelper::SupportSessionIdentifier m_sessionCode;
  // The command id of the registration sent last (0: none), and whether a
  // registration is requested (until its release).
  std::uint32_t m_registrationId = 0;
  bool m_requested = false;
  OutcomeCallback m_outcome;
  ReleaseCallback m_released;
};

}  // namespace oxgui

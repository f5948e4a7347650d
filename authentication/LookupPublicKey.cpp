/*
 * Chains two requests to the control centre, rights first and key second, around one shared
 * PendingLookup with a deadline timer. Each ending, be it a key, a refusal, a failed send or the
 * timeout, passes through Claim, whose atomic exchange lets the first caller answer and turns
 * later ones into no-ops. The callbacks hold the PendingLookup by shared_ptr, which keeps it alive
 * until the last of them is released.
 */
#include "authentication/LookupPublicKey.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "ipc/ControlCenterImplementationInterface.h"

namespace oxshared {

namespace {

using oxauthentication::AuthenticationPublicKey_Passive;
using oxclientbase::DeviceManagement::ControlCenterImplementationInterface;

// One lookup: whoever exchanges `decided` first answers the continuation. The
// timer is armed and cancelled on the strand, so that its calls never overlap.
struct PendingLookup : std::enable_shared_from_this<PendingLookup> {
  PendingLookup(boost::asio::io_context& service, PublicKeyLookupContinuation continuation)
      : strand(boost::asio::make_strand(service)), continuation(std::move(continuation)) {}

  void Complete(AuthenticationPublicKey_Passive::PublicKeyLookupResult result) {
    if (Claim()) Answer(std::move(result));
  }

  void NoAnswer() {
    // Claiming before logging keeps a late failure from reporting "no answer" for a lookup that
    // was already answered.
    if (!Claim()) return;
    oxhelper::LogText(L"LookupPublicKey: no answer from the control centre", 300);
    Answer({});
  }

  // True for the one caller that decides.
  bool Claim() { return !decided.exchange(true); }

  void Answer(AuthenticationPublicKey_Passive::PublicKeyLookupResult result) {
    // Posted because the deciding thread need not be on the strand; the captured self keeps the
    // timer alive until then. The timer is null if there was no control centre.
    boost::asio::post(strand, [self = shared_from_this()] {
      if (self->timer) self->timer->Cancel();
    });
    // Moved to a local so that whatever the continuation captured is released when this call ends,
    // even if other callbacks still hold the lookup. Only the claimant gets here, so no lock is
    // needed.
    PublicKeyLookupContinuation answer = std::move(continuation);
    answer(std::move(result));
  }

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  std::atomic<bool> decided{false};
  PublicKeyLookupContinuation continuation;
};

}  // namespace

void LookupPublicKey(const boost::uuids::uuid& managementID, PublicKeyLookupContinuation continuation) {
  LookupPublicKeyThrough(ControlCenterImplementationInterface::GetInstance(), oxhelper::GetIOService(), {}, managementID,
                         std::move(continuation));
}

void LookupPublicKeyThrough(const std::shared_ptr<ControlCenterImplementationInterface>& controlCentre,
                            boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers,
                            const boost::uuids::uuid& managementID, PublicKeyLookupContinuation continuation) {
  auto pending = std::make_shared<PendingLookup>(service, std::move(continuation));
  if (!controlCentre) {
    pending->NoAnswer();
    return;
  }
  // Assigned before anything is posted or requested, so no other thread can see the pointer
  // change.
  pending->timer = oxhelper::MakeDeadlineTimer(service, timers);
  boost::asio::post(pending->strand, [pending] {
    // An answer may have arrived before this handler ran, and its Cancel may already have found
    // nothing to cancel. Arming the wait now would hold the lookup for the full 30 s.
    if (pending->decided.load()) return;
    // The wait holds the lookup until it expires or the answer cancels it, so
    // that a control centre that drops the request still ends the lookup.
    oxhelper::AsyncWaitOn(*pending->timer, kPublicKeyLookupTimeout, pending->strand,
                          [pending](const boost::system::error_code& error) {
                            // A cancelled wait also calls back, but with an error set; a real
                            // expiry has none.
                            if (!error) pending->NoAnswer();
                          });
  });
  // The control centre keeps the callback: it holds the centre weakly.
  const bool asked = controlCentre->RequestRights(
      managementID, [pending, weakCentre = std::weak_ptr<ControlCenterImplementationInterface>(controlCentre),
                     managementID](std::uint32_t rights) {
        // Rights that arrive after the timeout must not start a key request.
        if (pending->decided.load()) return;
        // A bit test: rights 6 (binary 110) contain the flag 2 and go on to the key request,
        // rights 5 (binary 101) do not and end here.
        if ((rights & kManagerRightPublicKeyLogin) == 0) {
          pending->Complete({});
          return;
        }
        const std::shared_ptr<ControlCenterImplementationInterface> centre = weakCentre.lock();
        const bool keyAsked = centre && centre->RequestPublicKey(
            managementID, [pending](std::shared_ptr<oxencrypt::CryptoKey> key) {
              AuthenticationPublicKey_Passive::PublicKeyLookupResult result;
              // Must be read before the move in the next statement, which empties key and would
              // turn a found key into noRight 1.
              result.noRight = key ? 0 : 1;
              result.publicKey = std::move(key);
              pending->Complete(std::move(result));
            });
        if (!keyAsked) pending->NoAnswer();
      });
  // Ends the lookup at once instead of leaving the caller to wait for the timer.
  if (!asked) pending->NoAnswer();
}

}  // namespace oxshared

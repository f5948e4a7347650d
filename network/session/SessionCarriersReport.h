#pragma once
// What a session tells when the text that names its carriers changes
// ("Tcp+UDP", see CarrierControl::GetCarrierDescription): the user interface
// shows it; nothing is decided by it.
//
// The process-wide observer is the application's (start-up code sets it).
// It is called on the session's strand, with no lock held, once for each
// change of the text of a session, never with an empty text.

#include <cstdint>
#include <functional>
#include <string>

namespace oxnetwork {

struct SessionCarriers {
  // The remote session's ID and its partner's client ID.
  std::uint64_t session = 0;
  std::uint32_t partner = 0;
  std::wstring description;
};

using SessionCarriersObserver = std::function<void(const SessionCarriers& carriers)>;

// Replaces the observer (an empty one removes it). A report already under way
// may still reach the previous one: its captures must outlive the sessions.
void SetSessionCarriersObserver(SessionCarriersObserver observer);
// Passes the report to the observer, when there is one.
void ReportSessionCarriers(const SessionCarriers& carriers);

}  // namespace oxnetwork

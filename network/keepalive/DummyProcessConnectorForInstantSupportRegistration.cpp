/*
 * Supplies connectors that stand in for a process without a channel behind them: sends count as
 * delivered, receives give nothing, and stopping or closing has no effect. The factory builds a
 * connector, puts it on a shared list and hands it out. The list and its count are reached under
 * one spin lock, and nothing here takes an entry off, so the count only grows.
 */
#include "network/keepalive/DummyProcessConnectorForInstantSupportRegistration.h"

#include "core/runtime/ProcessQueries.h"

#include <atomic>
#include <vector>

namespace oxnetwork {
namespace {

// Initialised as a constant, so the lock is usable even by code that runs during static
// initialisation.
std::atomic_flag g_dummyConnectorsLock = ATOMIC_FLAG_INIT;

// Takes no lock itself: callers hold a DummyConnectorsSpinLock for as long as they use the
// reference.
std::vector<std::shared_ptr<DummyProcessConnectorForInstantSupportRegistration>>& DummyConnectors() {
  // Never destroyed: the placeholders live until the process ends.
  static auto* connectors = new std::vector<std::shared_ptr<DummyProcessConnectorForInstantSupportRegistration>>();
  return *connectors;
}

class DummyConnectorsSpinLock {
 public:
  DummyConnectorsSpinLock() {
    // Acquire pairs with the release in the destructor, so a new holder sees the list as the last
    // one left it. A second lock on the same thread would spin forever.
    while (g_dummyConnectorsLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~DummyConnectorsSpinLock() { g_dummyConnectorsLock.clear(std::memory_order_release); }
  DummyConnectorsSpinLock(const DummyConnectorsSpinLock&) = delete;
  DummyConnectorsSpinLock& operator=(const DummyConnectorsSpinLock&) = delete;
};

}  // namespace

DummyProcessConnectorForInstantSupportRegistration::DummyProcessConnectorForInstantSupportRegistration(
    oxhelper::WendrakeID wendrakeId)
    : CProcessConnector({}) {
  SetWendrakeID(wendrakeId);
  SetSessionID(oxhelper::GetCurrentSessionId());
}

DummyProcessConnectorForInstantSupportRegistration::~DummyProcessConnectorForInstantSupportRegistration() = default;

bool DummyProcessConnectorForInstantSupportRegistration::Send(const oxhelper::BCommand&) { return true; }

std::shared_ptr<oxhelper::BCommand> DummyProcessConnectorForInstantSupportRegistration::ReceiveCommand() {
  return nullptr;
}

void DummyProcessConnectorForInstantSupportRegistration::Stop() {}

void DummyProcessConnectorForInstantSupportRegistration::CloseConnection(int) {}

int DummyProcessConnectorForInstantSupportRegistration::GetConnectionType() const { return kConnectionTypeNone; }

std::optional<oxhelper::CProcessConnector::Strand> DummyProcessConnectorForInstantSupportRegistration::GetStrand()
    const {
  return std::nullopt;
}

std::shared_ptr<DummyProcessConnectorForInstantSupportRegistration> CreateDummyProcessConnector(
    oxhelper::WendrakeID wendrakeId) {
  // Built before the lock is taken, so other threads spin only while the list grows.
  auto connector = std::make_shared<DummyProcessConnectorForInstantSupportRegistration>(wendrakeId);
  DummyConnectorsSpinLock lock;
  DummyConnectors().push_back(connector);
  return connector;
}

std::size_t GetDummyProcessConnectorCount() {
  DummyConnectorsSpinLock lock;
  return DummyConnectors().size();
}

}  // namespace oxnetwork

// The receive filters: each passes on only the deliveries of its source that
// its predicate accepts; they chain, and a filter's registration with its
// source ends with it.
#include "encryption/securenetwork/SecureNetworkFilterImplementation.h"

#include "core/commands/CCommand.h"
#include "encryption/payload/PayloadHelpers.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"

#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::secure_network_filter_implementation_test {
namespace {

// A source the test delivers from.
class FilterSource : public oxencrypt::ISecureNetworkReceiver {
 public:
  // The returned connection is the one handle for ending the registration. It is a plain
  // connection, so dropping it leaves the callback connected.
  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override {
    return m_signal.connect(std::move(callback));
  }
  // The signal calls its slots before it returns, so a test can check the results right after
  // Deliver.
  void Deliver(const oxencrypt::ReceiveCallbackData& data) { m_signal(data); }
  // Counts the connected slots, which lets a test see a filter's registration appear and go away.
  std::size_t Receivers() const { return m_signal.num_slots(); }

 private:
  boost::signals2::signal<void(const oxencrypt::ReceiveCallbackData&)> m_signal;
};

// The sender IDs of what reached the receiver.
std::shared_ptr<std::vector<std::uint32_t>> Listen(oxencrypt::ISecureNetworkReceiver& receiver) {
  // The callback holds its own reference to the vector, so the vector lives as long as either the
  // receiver's slot or the test needs it.
  auto senders = std::make_shared<std::vector<std::uint32_t>>();
  receiver.RegisterReceiver([senders](const oxencrypt::ReceiveCallbackData& data) { senders->push_back(data.senderID); });
  return senders;
}

// Sets just the fields the filter tests vary; a test that needs a packet ID or a context adds them
// afterwards.
oxencrypt::ReceiveCallbackData Data(std::uint32_t senderID, std::uint32_t targetID, oxencrypt::PayloadPtr payload) {
  oxencrypt::ReceiveCallbackData data;
  data.senderID = senderID;
  data.targetID = targetID;
  data.payload = std::move(payload);
  return data;
}

// All three filters listen to one source at the same time, so each delivery is judged by each
// predicate independently, and a filter that disturbed its neighbours would show up in their
// lists.
TEST(SecureNetworkFilterImplementationTest, EachFilterPassesOnlyWhatItsPredicateAccepts) {
  FilterSource source;
  oxencrypt::SecureNetworkBCommandClassFilter classFilter(source, 15);
  oxencrypt::SecureNetworkTargetFilter targetFilter(source, 700);
  oxencrypt::SecureNetworkBCommandFilter commandFilter(source);
  const auto byClass = Listen(classFilter);
  const auto byTarget = Listen(targetFilter);
  const auto byCommand = Listen(commandFilter);

  struct Case {
    oxencrypt::ReceiveCallbackData data;
    bool passesClass;
    bool passesTarget;
    bool passesCommand;
  };
  // Both commands have type 3 and differ in class alone, 15 against 12, so the class filter cannot
  // pass the test by looking at the type.
  const auto class15 = oxencrypt::CreateBCommandPayload(oxhelper::BCommand(3, 15, nullptr));
  const auto class12 = oxencrypt::CreateBCommandPayload(oxhelper::BCommand(3, 12, nullptr));
  // The byte 0x0f is 15, the class being filtered for. A filter that took the first raw byte for a
  // class would wrongly let this payload through.
  const auto raw = oxencrypt::CreatePayloadFromPayloadType(1, Bytes("\x0f"));
  // Carries the number 15 as well, but as a CCommand. Neither the class filter nor the command
  // filter may accept it.
  const auto carrier = oxencrypt::CreateCCommandPayload(15, Bytes("x"));
  const std::vector<Case> cases{
      {Data(1, 700, class15), true, false, true},   // the target filter looks at the sender, not the target
      {Data(700, 1, class12), false, true, true},
      {Data(2, 700, raw), false, false, false},     // raw bytes are of class 0
      {Data(700, 2, nullptr), false, true, false},  // no payload
      {Data(3, 3, carrier), false, false, false},
      {Data(4, 4, class15), true, false, true},
  };
  // Built in delivery order, so the comparisons below also catch reordered or repeated deliveries.
  // From the rows above, the class list becomes 1, 4, the target list 700, 700 and the command
  // list 1, 700, 4.
  std::vector<std::uint32_t> expectClass, expectTarget, expectCommand;
  for (const Case& c : cases) {
    source.Deliver(c.data);
    if (c.passesClass) expectClass.push_back(c.data.senderID);
    if (c.passesTarget) expectTarget.push_back(c.data.senderID);
    if (c.passesCommand) expectCommand.push_back(c.data.senderID);
  }
  EXPECT_EQ(*byClass, expectClass);
  EXPECT_EQ(*byTarget, expectTarget);
  EXPECT_EQ(*byCommand, expectCommand);
}

TEST(SecureNetworkFilterImplementationTest, FiltersChainAndLeaveTheirSourceWhenDestroyed) {
  FilterSource source;
  auto classFilter = std::make_unique<oxencrypt::SecureNetworkBCommandClassFilter>(source, 15);
  // Registers with the class filter instead of the source, which is why the source counts one
  // receiver although two filters exist.
  auto targetFilter = std::make_unique<oxencrypt::SecureNetworkTargetFilter>(*classFilter, 700);
  const auto senders = Listen(*targetFilter);
  EXPECT_EQ(source.Receivers(), 1u);

  const auto class15 = oxencrypt::CreateBCommandPayload(oxhelper::BCommand(3, 15, nullptr));
  const auto class12 = oxencrypt::CreateBCommandPayload(oxhelper::BCommand(3, 12, nullptr));
  // Just the first of the three meets both conditions: the second has the wrong class and is
  // stopped by the outer filter, the third has sender 701 and is stopped by the inner one.
  source.Deliver(Data(700, 1, class15));
  source.Deliver(Data(700, 1, class12));
  source.Deliver(Data(701, 1, class15));
  EXPECT_EQ(*senders, (std::vector<std::uint32_t>{700}));

  // The whole delivery is passed on.
  oxencrypt::ReceiveCallbackData seen;
  // A second receiver on the same filter. The earlier listener stays connected, so the next
  // delivery also adds a second entry to senders.
  targetFilter->RegisterReceiver([&](const oxencrypt::ReceiveCallbackData& data) { seen = data; });
  oxencrypt::ReceiveCallbackData full = Data(700, 9, class15);
  full.packetID = 33;
  full.context.Set(oxencrypt::TargetIDKey(), 9u);
  source.Deliver(full);
  EXPECT_EQ(seen.targetID, 9u);
  EXPECT_EQ(seen.packetID, 33u);
  EXPECT_EQ(seen.payload, class15);
  EXPECT_EQ(seen.context.Get(oxencrypt::TargetIDKey()), 9u);

  // The outer filter gone, the inner one hears nothing more and nothing breaks.
  classFilter.reset();
  EXPECT_EQ(source.Receivers(), 0u);
  // This delivery would pass both filters if the chain still stood. The count stays at 2: one
  // sender from the three deliveries and one from the full delivery.
  source.Deliver(Data(700, 1, class15));
  EXPECT_EQ(senders->size(), 2u);
  // The inner filter is destroyed after the one it registered with, so ending its registration
  // must not depend on that object still being there.
  targetFilter.reset();
}

}  // namespace
}  // namespace oxtest::secure_network_filter_implementation_test

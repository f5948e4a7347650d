// The receiver's acknowledgement: fires exactly once, by SetResult or at its
// destruction, and a child's completion completes its parent.

#include "core/commands/CRCmdAck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::cr_cmd_ack_test {

using oxhelper::CRCmdAck;

namespace {

// Keeps what one completion delivered as plain values, so a test can check it after the
// acknowledgement and its content are gone.
struct Seen {
  std::string who;
  std::int32_t ackResult;
  std::uint32_t payloadLength;
};

// The vector is captured by reference and the name by value. Since an acknowledgement may complete
// from its destructor, the vector has to outlive it, which is why each test declares the vector
// first.
CRCmdAck::CompletionFunction Recorder(std::vector<Seen>& seen, std::string who) {
  return [&seen, who](const CRCmdAck::TContent& content) {
    seen.push_back({who, content.ackResult, content.payload.first});
  };
}

}  // namespace

TEST(CRCmdAckTest, RootCompletesOnceWithNotHandledWhenNobodyAnswers) {
  std::vector<Seen> seen;
  // The temporary pointer is the only owner, so reset() destroys the acknowledgement, and that
  // alone must make the call, with result 6 and no payload.
  CRCmdAck::Create(Recorder(seen, "root")).reset();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(6, seen[0].ackResult);
  EXPECT_EQ(0u, seen[0].payloadLength);
}

TEST(CRCmdAckTest, SetResultCompletesOnceAndNotAgainAtDestruction) {
  std::vector<Seen> seen;
  auto ack = CRCmdAck::Create(Recorder(seen, "root"));
  // Both texts are five bytes long, so the result, 1 and not 5, is what shows below that the first
  // answer was the one delivered.
  ack->SetResult(oxhelper::MakeByteArrayTuple("reply"), 1);
  ack->SetResult(oxhelper::MakeByteArrayTuple("again"), 5);  // completed: no second call
  ack->Complete();
  ack.reset();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(1, seen[0].ackResult);
  EXPECT_EQ(5u, seen[0].payloadLength);
}

TEST(CRCmdAckTest, ChildSharesContentAndCompletesItsParent) {
  std::vector<Seen> seen;
  auto root = CRCmdAck::Create(Recorder(seen, "root"));
  auto child = CRCmdAck::CreateChild(*root, Recorder(seen, "child"));
  std::weak_ptr<CRCmdAck> weakRoot = root;
  root.reset();
  EXPECT_FALSE(weakRoot.expired());  // the child keeps its parent alive
  EXPECT_TRUE(seen.empty());

  // One call completes two levels in order, the child first and then the root, although the test
  // has already let go of the root.
  child->SetResult(oxhelper::MakeByteArrayTuple("xy"), 1);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("child", seen[0].who);
  EXPECT_EQ("root", seen[1].who);
  EXPECT_EQ(1, seen[1].ackResult);  // the parent sees the child's result
  EXPECT_EQ(2u, seen[1].payloadLength);
  child.reset();
  EXPECT_TRUE(weakRoot.expired());
  EXPECT_EQ(2u, seen.size());
}

TEST(CRCmdAckTest, GrandchildAnswersTheRootsContentThroughItsParent) {
  std::vector<Seen> seen;
  auto root = CRCmdAck::Create(Recorder(seen, "root"));
  auto child = CRCmdAck::CreateChild(*root, Recorder(seen, "child"));
  auto grandchild = CRCmdAck::CreateChild(*child, Recorder(seen, "grandchild"));
  root.reset();
  child.reset();
  // Only the grandchild gets a result. The root reports the same 1 after two steps up, because the
  // content is shared along the chain and not copied per level.
  grandchild->PresetResult(1);
  EXPECT_EQ(1, grandchild->GetContent().ackResult);
  grandchild.reset();  // its parents, no longer owned, end with the same content
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("root", seen[2].who);
  EXPECT_EQ(1, seen[2].ackResult);
}

TEST(CRCmdAckTest, ChildDroppedUnansweredLeavesParentToItsOwnEnd) {
  std::vector<Seen> seen;
  auto root = CRCmdAck::Create(Recorder(seen, "root"));
  auto first = CRCmdAck::CreateChild(*root, Recorder(seen, "first"));
  auto second = CRCmdAck::CreateChild(*root, Recorder(seen, "second"));
  first.reset();  // its own completion, with the shared content as it is
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("first", seen[0].who);
  EXPECT_EQ(6, seen[0].ackResult);

  // This adds two completions to the one from the first child, the second child's and then the
  // root's, making three. The two resets after it must add none.
  second->SetResult({}, 1);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("root", seen[2].who);
  second.reset();
  root.reset();
  EXPECT_EQ(3u, seen.size());
}

TEST(CRCmdAckTest, EmptyCompletionFunctionsAreSkipped) {
  std::vector<Seen> seen;
  auto root = CRCmdAck::Create(Recorder(seen, "root"));
  // A child without a function still has to pass its completion on, so the root records the 4.
  auto child = CRCmdAck::CreateChild(*root, {});
  child->SetResult({}, 4);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(4, seen[0].ackResult);
  // Calling an empty std::function throws, so the destructor path needs the same check for
  // emptiness as SetResult.
  CRCmdAck::Create({}).reset();
}

}  // namespace oxtest::cr_cmd_ack_test

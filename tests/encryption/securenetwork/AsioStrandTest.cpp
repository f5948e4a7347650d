/*
 * Checks that handlers posted to a strand run one by one, in posting order and never inside the
 * call that posts them. Handlers run asynchronously, so each test waits for an atomic to reach its
 * final value before it reads the plain data they wrote.
 */
#include "encryption/securenetwork/AsioStrand.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::asio_strand_test {
namespace {

TEST(AsioStrandTest, HandlersRunOneAtATimeInOrderAndNeverInsidePost) {
  const auto strand = oxencrypt::AsioStrand::Create();
  // The same of a poster that makes its strand at the first post.
  const auto ordered = oxencrypt::AsioStrand::OrderedPoster();
  const std::vector<std::pair<const char*, std::function<void(std::function<void()>)>>> posters{
      {"strand", [strand](std::function<void()> handler) { strand->Post(std::move(handler)); }},
      {"ordered poster", ordered}};
  for (const auto& [name, post] : posters) {
    SCOPED_TRACE(name);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // touched only on the strand
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
      post([&, i] {
        // A count other than 0 on entry means another handler was still between its two counter
        // updates.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        running.fetch_sub(1);
        ++done;
      });
    }
    // Each handler raises done last, so seeing 200 also makes all its writes to order visible
    // here.
    ASSERT_TRUE(Eventually([&] { return done == 200; }));
    EXPECT_FALSE(overlapped);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  }

  // Posted from a handler of the strand: runs after it, not inside Post.
  std::atomic<int> step{0};
  std::atomic<bool> ranInsidePost{false};
  // Run inline, the inner handler would set step to 2 before Post returned. Run later, it turns
  // the 1 into 2.
  strand->Post([&] {
    strand->Post([&] { step = 2; });
    ranInsidePost = step.load() == 2;
    step = 1;
  });
  ASSERT_TRUE(Eventually([&] { return step == 2; }));
  EXPECT_FALSE(ranInsidePost);
}

TEST(AsioStrandTest, PostWrapperPostsTheCallWithCopiesOfItsArguments) {
  std::shared_ptr<oxencrypt::IStrand> strand = oxencrypt::AsioStrand::Create();
  std::atomic<bool> called{false};
  std::string seen;
  auto wrapped = strand->PostWrapper([&](const std::string& text, int number) {
    seen = text + std::to_string(number);
    called = true;
  });
  {
    std::string temporary = "value";
    wrapped(temporary, 7);
    // The handler may not have run yet; had the wrapper kept a reference, it could see this text
    // or a destroyed string.
    temporary = "changed";
  }
  ASSERT_TRUE(Eventually([&] { return called.load(); }));
  EXPECT_EQ(seen, "value7");
}

}  // namespace
}  // namespace oxtest::asio_strand_test

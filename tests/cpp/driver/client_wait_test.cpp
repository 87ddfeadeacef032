#include <gtest/gtest.h>

#include <set>

#include "driver/client_fake_actor.hpp"
#include "velmora/driver/client_runtime.hpp"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

const ActorId kActor{Id{7, 9}};

OwnerRef reference(const std::string& endpoint, std::uint64_t task) { return OwnerRef{endpoint, TaskId{Id{1, task}}, kActor}; }

// Settles the tasks listed, answering status-only fetches as the actor host does; for the others,
// waits as long as asked and answers "not ready".
class OwnerOf {
 public:
  explicit OwnerOf(std::set<std::uint64_t> settled, bool failed = false)
      : actor_([this, settled, failed](const SeenCall& call, int) {
          const Fetch& fetch = as_fetch(call);
          if (!settled.count(fetch.task_id.id.lo)) {
            return Answer{"", milliseconds(fetch.timeout_ms), envelope_reply(Envelope{CallAck{fetch.task_id, false}}).first};
          }
          if (failed) return envelope_reply(Envelope{RemoteError{fetch.task_id, ErrorKind::UserException, "x", {}}});
          return envelope_reply(Envelope{ResultHeader{fetch.task_id}});
        }) {}
  FakeActor& actor() { return actor_; }
  std::string endpoint() const { return actor_.endpoint(); }

 private:
  FakeActor actor_;
};

WaitOutcome wait(ClientRuntime& client, std::vector<OwnerRef> refs, std::uint64_t k, Duration timeout) {
  return block_on(client.wait(std::move(refs), k, timeout));
}

TEST(ClientWait, NothingToWaitForReturnsAtOnceWithoutAsking) {
  OwnerOf owner({1});
  auto client = ClientRuntime::create(quick_config());
  const std::vector<OwnerRef> refs = {reference(owner.endpoint(), 1), reference(owner.endpoint(), 2)};
  const auto none_wanted = wait(*client, refs, 0, Duration::from_secs(10));
  EXPECT_TRUE(none_wanted.ready.empty());
  EXPECT_EQ(none_wanted.not_ready, refs);
  const auto no_refs = wait(*client, {}, 3, Duration::from_secs(10));
  EXPECT_TRUE(no_refs.ready.empty() && no_refs.not_ready.empty());
  const auto no_time = wait(*client, refs, 1, Duration{});
  EXPECT_EQ(no_time.not_ready, refs);
  EXPECT_TRUE(owner.actor().calls().empty());
}

TEST(ClientWait, ReturnsAtTheKthSettledReferenceAndAbandonsTheOtherProbes) {
  OwnerOf owner({2, 4});
  auto client = ClientRuntime::create(quick_config());
  const std::vector<OwnerRef> refs = {reference(owner.endpoint(), 1), reference(owner.endpoint(), 2),
                                      reference(owner.endpoint(), 3), reference(owner.endpoint(), 4)};
  WaitOutcome outcome;
  const auto took = time_of([&] { outcome = wait(*client, refs, 2, Duration::from_secs(60)); });
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_EQ(outcome.ready, (std::vector<OwnerRef>{refs[1], refs[3]}));
  EXPECT_EQ(outcome.not_ready, (std::vector<OwnerRef>{refs[0], refs[2]}));
  // The probes of 1 and 3 were waiting on their owner: their connections are closed.
  EXPECT_TRUE(owner.actor().peer().wait_closed(2, milliseconds(2000)));
  for (const auto& call : owner.actor().calls()) {
    EXPECT_TRUE(as_fetch(call).status_only);
    EXPECT_EQ(as_fetch(call).timeout_ms, 5000u);  // half the 10 s request timeout
  }
}

TEST(ClientWait, FailedResultsSettleAndDuplicatesCountTwice) {
  OwnerOf owner({5}, /*failed=*/true);
  auto client = ClientRuntime::create(quick_config());
  const OwnerRef ref = reference(owner.endpoint(), 5);
  const auto outcome = wait(*client, {ref, ref}, 9, Duration::from_secs(60));
  EXPECT_EQ(outcome.ready, (std::vector<OwnerRef>{ref, ref}));
  EXPECT_EQ(owner.actor().calls().size(), 2u);
}

TEST(ClientWait, UnreachableOwnersAreNotReadyAsSoonAsTheirRequestsFail) {
  auto client = ClientRuntime::create(quick_config());
  const std::vector<OwnerRef> refs = {reference("127.0.0.1:1", 1), reference("not a peer", 2)};
  WaitOutcome outcome;
  const auto took = time_of([&] { outcome = wait(*client, refs, 1, Duration::from_secs(60)); });
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_TRUE(outcome.ready.empty());
  EXPECT_EQ(outcome.not_ready, refs);
}

TEST(ClientWait, PendingReferenceIsNotReadyAtTheDeadline) {
  OwnerOf owner({});
  auto client = ClientRuntime::create(quick_config());
  WaitOutcome outcome;
  const auto took = time_of([&] { outcome = wait(*client, {reference(owner.endpoint(), 1)}, 1, Duration::from_millis(300)); });
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_EQ(outcome.not_ready.size(), 1u);
  const auto calls = owner.actor().calls();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_LE(as_fetch(calls[0]).timeout_ms, 300u);
}

TEST(ClientWait, ReturnsAtItsDeadlineWhateverItsProbesAreWaitingOn) {
  // Owners that keep a probe inside one exchange far longer than the wait: one accepts nothing,
  // the other sends a reply head and then stops in the middle of a body whose framing is sound (a
  // body that is not a message is refused as soon as its framing is in).
  BlackHole never_accepts;
  FakeActor stalls([](const SeenCall&, int) {
    const std::string body = encoded(sample_message("h", std::string(100, 'x')));
    return Answer{http_response(200, body).substr(0, 80), milliseconds(5000), "", true};
  });
  auto client = ClientRuntime::create(quick_config());
  for (const std::string& endpoint : {never_accepts.endpoint(), stalls.endpoint()}) {
    const OwnerRef ref = reference(endpoint, 1);
    WaitOutcome outcome;
    const auto took = time_of([&] { outcome = wait(*client, {ref}, 1, Duration::from_millis(300)); });
    EXPECT_GE(took, milliseconds(300)) << endpoint;
    EXPECT_LT(took, milliseconds(2000)) << endpoint;
    EXPECT_EQ(outcome.not_ready, std::vector<OwnerRef>{ref});
  }
}

}  // namespace
}  // namespace velmora::test

#include <gtest/gtest.h>

#include <string>

#include "actor/actor_fixtures.hpp"
#include "velmora/actor/health.hpp"

namespace velmora {
namespace {

using namespace test;

const std::string kActorHex = kActor.to_string();

std::string fresh_document(const std::string& actor) {
  return R"({"actor":")" + actor +
         R"(","accepted":0,"completed":0,"failed":0,"rejected_backpressure":0,"rejected_duplicate":0,"reordered":0,)"
         R"("queued":0,"ready":0,"inflight":null,"inflight_seconds":0.000,)"
         R"("store":{"pending":0,"ready":0,"failed":0,"bytes":0,"evictions":0,"expirations":0},"stuck_callers":[]})";
}

TEST(Health, FreshActorDocuments) {
  ActorHarness harness;
  EXPECT_EQ(harness.actor->introspect_json(), fresh_document(kActorHex));
  EXPECT_EQ(describe(harness.get("/introspect")), "json " + fresh_document(kActorHex));
  EXPECT_EQ(describe(harness.get("/health")), R"(json {"status":"ok","actor":")" + kActorHex + R"(","shutting_down":false})");
}

TEST(Health, ShutDownActorIsStillOk) {
  ActorHarness harness;
  harness.actor->begin_shutdown();
  EXPECT_EQ(describe(harness.get("/health")), R"(json {"status":"ok","actor":")" + kActorHex + R"(","shutting_down":true})");
}

TEST(Health, OtherPathsAre404) {
  ActorHarness harness;
  for (std::string path : {"/health/", "/", "", "/introspect?x=1"}) {
    EXPECT_EQ(describe(harness.get(path)), "404 no such path: " + path);
  }
}

TEST(Health, ReportsCountersQueueStoreAndStuckCallers) {
  ActorHarness harness(actor_config(3));
  const CallerId late{{0xca, 0x02}};
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  ASSERT_EQ(describe(harness.call(1, 0)), "ack t1");
  ASSERT_EQ(describe(harness.call(2, 2, {}, "m", late)), "ack t2");  // ahead of 0 and 1
  ASSERT_EQ(describe(harness.call(3, 1)), "ack t3");
  ASSERT_EQ(describe(harness.call(4, 2)).substr(0, 4), "429 ");
  ASSERT_TRUE(harness.next());
  harness.complete(1, {"abc", "de"});
  ASSERT_TRUE(harness.next());
  harness.actor->fail(task_id(3), ErrorKind::Internal, "x", std::nullopt);

  EXPECT_EQ(harness.actor->introspect_json(),
            R"({"actor":")" + kActorHex +
                R"(","accepted":3,"completed":1,"failed":1,"rejected_backpressure":1,"rejected_duplicate":1,)"
                R"("reordered":1,"queued":1,"ready":0,"inflight":null,"inflight_seconds":0.000,)"
                R"("store":{"pending":1,"ready":1,"failed":1,"bytes":5,"evictions":0,"expirations":0},)"
                R"("stuck_callers":[{"caller":")" +
                late.to_string() + R"(","awaiting_seq":0,"buffered":1}]})");
}

TEST(Health, RunningCallIsReported) {
  ActorHarness harness;
  ASSERT_EQ(describe(harness.call(1, 0, {}, "train")), "ack t1");
  ASSERT_TRUE(harness.next());
  const auto stats = harness.actor->stats();
  EXPECT_EQ(stats.inflight, "train");
  EXPECT_GE(stats.inflight_seconds, 0.0);
  EXPECT_LT(stats.inflight_seconds, 60.0);
  harness.complete(1, {""});
  EXPECT_EQ(harness.actor->stats().inflight, std::nullopt);
  EXPECT_EQ(harness.actor->stats().inflight_seconds, 0.0);
}

// The document writer on its own, with figures no live actor would reach quickly.
struct DocumentCase {
  std::string name;
  std::string method;
  double seconds;
  std::string inflight;  // as written
};
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }


class Document : public testing::TestWithParam<DocumentCase> {};

TEST_P(Document, WritesRunningCallExactly) {
  const auto& c = GetParam();
  ActorStats stats{.inflight = c.method,
                   .accepted = 18446744073709551615ULL,
                   .completed = 2,
                   .failed = 3,
                   .rejected_backpressure = 4,
                   .rejected_duplicate = 5,
                   .reordered = 6,
                   .queued = 7,
                   .ready = 8,
                   .inflight_seconds = c.seconds,
                   .store = {9, 10, 11, 12, 13, 14}};
  const std::vector<StuckCaller> stuck = {{CallerId{{1, 2}}, 3, 4}, {CallerId{{5, 6}}, 0, 1}};
  EXPECT_EQ(introspection_document(ActorId{}, stats, stuck),
            R"({"actor":"00000000000000000000000000000000","accepted":18446744073709551615,"completed":2,"failed":3,)"
            R"("rejected_backpressure":4,"rejected_duplicate":5,"reordered":6,"queued":7,"ready":8,"inflight":)" +
                c.inflight +
                R"(,"store":{"pending":9,"ready":10,"failed":11,"bytes":12,"evictions":13,"expirations":14},)"
                R"("stuck_callers":[{"caller":"00000000000000010000000000000002","awaiting_seq":3,"buffered":4},)"
                R"({"caller":"00000000000000050000000000000006","awaiting_seq":0,"buffered":1}]})");
}

INSTANTIATE_TEST_SUITE_P(
    Health, Document,
    testing::Values(DocumentCase{"Plain", "step", 12.3456, R"("step","inflight_seconds":12.346)"},
                    DocumentCase{"RoundsDown", "step", 0.0004, R"("step","inflight_seconds":0.000)"},
                    DocumentCase{"QuoteAndBackslash", R"(say "hi" \ bye)", 1, R"("say \"hi\" \\ bye","inflight_seconds":1.000)"},
                    DocumentCase{"ControlCharacters", std::string("a\nb\tc\x01\x1f\x7f", 8), 0.5,
                                 "\"a\\nb\\tc\\u0001\\u001f\x7f\",\"inflight_seconds\":0.500"},
                    DocumentCase{"NonAsciiUnchanged", "\xc3\xa9t\xc3\xa9", 0.5, "\"\xc3\xa9t\xc3\xa9\",\"inflight_seconds\":0.500"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora

// What each Reply looks like on the wire, seen by a real HTTP client.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include "support/server_fixture.hpp"
#include "velmora/transport/http/message.hpp"
#include "velmora/transport/server/render.hpp"

namespace velmora::test {
namespace {

struct RenderCase {
  const char* name;
  std::function<Reply()> reply;
  unsigned status;
  std::optional<std::string> content_type;  // none: no Content-Type header at all
  std::string body;
  friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

bool is_current_http_date(const std::string& text) {
  std::tm parsed{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
  return end != nullptr && *end == '\0' && text.size() == 29 && std::abs(timegm(&parsed) - std::time(nullptr)) < 60;
}

Message with_frames(std::size_t count) { return Message{Bytes{}, std::vector<Bytes>(count)}; }

class Render : public ServerTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(Render, StatusTypeAndBody) {
  const RenderCase& c = GetParam();
  handler_->post_reply = [&](Message) { return c.reply(); };
  HttpTestClient client(server_.addr);
  for (int round = 0; round < 2; ++round) {  // the same connection serves again afterwards
    const auto res = client.post("/any", encoded_body(sample_message()));
    EXPECT_EQ(res.result_int(), c.status);
    if (c.content_type) {
      EXPECT_EQ(res[http::field::content_type], *c.content_type);
    } else {
      EXPECT_EQ(res.count(http::field::content_type), 0u);
    }
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res[http::field::content_length], std::to_string(c.body.size()));
    EXPECT_TRUE(is_current_http_date(std::string(res[http::field::date]))) << res[http::field::date];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Render,
    ::testing::Values(
        RenderCase{"Message", [] { return Reply{Reply::Message{sample_message()}}; }, 200, "application/x-velmora",
                   encoded_body(sample_message())},
        RenderCase{"EmptyMessage", [] { return Reply{Reply::Message{}}; }, 200, "application/x-velmora",
                   std::string("VLM1\0\0\0\0\0\0\0\0", 12)},
        RenderCase{"Json", [] { return Reply{Reply::Json{R"({"a":[1,2]})"}}; }, 200, "application/json",
                   R"({"a":[1,2]})"},
        RenderCase{"Text", [] { return Reply{Reply::Text{429, "actor x has 1 calls queued (limit 0)"}}; }, 429,
                   "text/plain", "actor x has 1 calls queued (limit 0)"},
        RenderCase{"EmptyText", [] { return Reply{Reply::Text{404, ""}}; }, 404, "text/plain", ""},
        RenderCase{"TooManyFrames", [] { return Reply{Reply::Message{with_frames(4097)}}; }, 500, std::nullopt,
                   "encode failed: too many frames: 4097 exceeds limit of 4096"},
        RenderCase{"HeaderTooLarge",
                   [] { return Reply{Reply::Message{Message{Bytes::copy_from(std::string(1048577, 'h')), {}}}}; },
                   500, std::nullopt, "encode failed: header too large: 1048577 bytes exceeds limit of 1048576"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderMessage, SendsThePayloadAsTheMessagesOwnViews) {
  const Message message = sample_message();
  const ServerResponse res = render(Reply{Reply::Message{message}});
  ASSERT_EQ(res.body().size(), 2 + message.frames.size());  // prefix, header, frames
  EXPECT_EQ(res.body()[1].data(), message.header.data());
  EXPECT_EQ(res.body()[2].data(), message.frames[0].data());
}

TEST(ImfFixdate, IsTheHttpDateForm) {
  EXPECT_EQ(imf_fixdate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(imf_fixdate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(imf_fixdate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(imf_fixdate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(imf_fixdate(2147483648), "Tue, 19 Jan 2038 03:14:08 GMT");
}

// The C library's calendar, over four centuries either side of 1970 in steps that visit every
// weekday, month end and time of day.
TEST(ImfFixdate, AgreesWithTheCLibrarysCalendar) {
  constexpr std::time_t kStep = 86'400 * 37 + 3'607;
  for (std::time_t when = -12'622'780'800; when < 12'622'780'800; when += kStep) {
    std::tm utc{};
    ASSERT_NE(gmtime_r(&when, &utc), nullptr);
    char expected[64];
    ASSERT_GT(std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc), 0U);
    ASSERT_EQ(imf_fixdate(when), expected) << when;
  }
}

}  // namespace
}  // namespace velmora::test

// How requests reach the handler: paths, methods, bodies and their decoding, over real loopback HTTP.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/server_fixture.hpp"
#include "velmora/transport/server/dispatch.hpp"

namespace velmora::test {
namespace {

using namespace std::string_literals;

std::string big_endian(std::uint32_t value) {
  const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  return std::string(bytes, 4);
}

std::string prefix(std::string_view magic, std::uint32_t header_len, std::uint32_t frames) {
  return std::string(magic) + big_endian(header_len) + big_endian(frames);
}

std::string raw_post(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

TEST(RequestPath, DropsTheQueryAndNormalisesTargetForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"/actor/call", "/actor/call"},   {"/health?verbose=1&x", "/health"}, {"/?", "/"},
      {"/a?b?c", "/a"},                 {"http://h:1/a/b?q=1", "/a/b"},    {"http://h:1", "/"},
      {"http://h:1?q", "/"},            {"h:80", ""},                      {"*", "*"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(request_path(target), path) << target;
}

TEST_F(ServerTest, UndecodableBodiesAre400AndTheConnectionStaysOpen) {
  const std::string whole = encoded_body(sample_message());
  const std::pair<std::string, std::string> cases[] = {
      {"", "incomplete velmora message"},
      {"VLM1\0\0\0"s, "incomplete velmora message"},
      {whole.substr(0, whole.size() - 1), "incomplete velmora message"},
      {prefix("XXXX", 0, 0), "malformed velmora message: bad magic: expected [86, 76, 77, 49], found [88, 88, 88, 88]"},
      {prefix("VLM1", 1048577, 0),
       "malformed velmora message: header too large: 1048577 bytes exceeds limit of 1048576"},
      {prefix("VLM1", 0, 4097), "malformed velmora message: too many frames: 4097 exceeds limit of 4096"},
  };
  HttpTestClient client(server_.addr);
  for (const auto& [body, text] : cases) {
    const auto res = client.post("/actor/call", body);
    EXPECT_EQ(res.result_int(), 400) << text;
    EXPECT_EQ(res[http::field::content_type], "text/plain");
    EXPECT_EQ(res.body(), text);
  }
  EXPECT_EQ(client.post("/actor/call", whole).result_int(), 200);
  EXPECT_EQ(handler_->seen().size(), 1u);
}

TEST_F(ServerTest, BodiesAreDecodedUnderTheConfiguredLimits) {
  ServerConfig config;
  config.limits.max_frames = 1;
  auto strict = start_server(handler_, config);
  HttpTestClient client(strict.addr);
  const auto res = client.post("/actor/call", encoded_body(sample_message()));
  EXPECT_EQ(res.result_int(), 400);
  EXPECT_EQ(res.body(), "malformed velmora message: too many frames: 3 exceeds limit of 1");
}

TEST_F(ServerTest, OneMessageReachesTheHandlerAsViewsOfOneBufferAndTrailingBytesAreIgnored) {
  const Message sent = sample_message();
  HttpTestClient client(server_.addr);
  const auto res = client.post("/actor/call?attempt=2", encoded_body(sent) + "trailing bytes");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "application/x-velmora");
  EXPECT_EQ(res.body(), encoded_body(sent));

  const auto seen = handler_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/actor/call");
  const Message& got = *seen[0].message;
  EXPECT_EQ(got.header, sent.header);
  ASSERT_EQ(got.frames.size(), sent.frames.size());
  // Laid out back to back as on the wire: the frames share the buffer the body was read into.
  const std::uint8_t* next = got.header.data() + got.header.size();
  for (std::size_t i = 0; i < got.frames.size(); ++i) {
    EXPECT_EQ(got.frames[i], sent.frames[i]);
    if (!got.frames[i].empty()) {
      EXPECT_EQ(got.frames[i].data(), next) << "frame " << i << " was copied";
    }
    next += got.frames[i].size();
  }
}

TEST_F(ServerTest, BodiesBeyondHttpLibraryDefaultsAreReadWhole) {
  Message big{Bytes::copy_from("h"), {Bytes::copy_from(std::string(8 << 20, 'x'))}};
  HttpTestClient client(server_.addr);
  const auto res = client.post("/actor/call", encoded_body(big));
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body().size(), encoded_body(big).size());
}

TEST_F(ServerTest, ChunkedBodyIsJoinedBeforeDecoding) {
  const std::string body = encoded_body(sample_message());
  const std::size_t half = body.size() / 2;
  auto chunk = [](std::string_view part) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    return std::string(size) + "\r\n" + std::string(part) + "\r\n";
  };
  HttpTestClient client(server_.addr);
  client.write_raw("POST /actor/call HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   chunk(std::string_view(body).substr(0, half)) + chunk(std::string_view(body).substr(half)) +
                   "0\r\n\r\n");
  const auto res = client.read_response();
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), body);
}

TEST_F(ServerTest, BrokenBodyStreamIs400AndEndsTheConnection) {
  const std::pair<const char*, const char*> cases[] = {
      {"Transfer-Encoding: chunked\r\n\r\nzz\r\n", "failed to read body: bad chunk"},
      {"Transfer-Encoding: chunked\r\n\r\n4\r\nVLM1", "failed to read body: partial message"},
      {"Content-Length: 100\r\n\r\nVLM1", "failed to read body: partial message"},
  };
  for (const auto& [rest, text] : cases) {
    HttpTestClient client(server_.addr);
    client.write_raw(std::string("POST /actor/call HTTP/1.1\r\nHost: x\r\n") + rest);
    client.finish_sending();
    const auto res = client.read_response();
    EXPECT_EQ(res.result_int(), 400) << rest;
    EXPECT_EQ(res.body(), text);
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(client.wait_closed());
  }
  EXPECT_TRUE(handler_->seen().empty());
}

TEST_F(ServerTest, OtherMethodsAre405WithoutBodyForHead) {
  HttpTestClient client(server_.addr);
  const std::tuple<http::verb, const char*, const char*> cases[] = {
      {http::verb::put, "/actor/call", "PUT is not allowed on /actor/call"},
      {http::verb::delete_, "/task/fetch?x=1", "DELETE is not allowed on /task/fetch"},
      {http::verb::options, "/health", "OPTIONS is not allowed on /health"},
  };
  for (const auto& [method, target, text] : cases) {
    const auto res = client.send(method, target, "ignored body");
    EXPECT_EQ(res.result_int(), 405);
    EXPECT_EQ(res.body(), text);
  }
  client.write_raw("FROB /x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_response().body(), "FROB is not allowed on /x");

  const auto head = client.send(http::verb::head, "/health");
  EXPECT_EQ(head.result_int(), 405);
  EXPECT_EQ(head[http::field::content_length], "30");  // of "HEAD is not allowed on /health", not sent
  EXPECT_TRUE(head.body().empty());
  // Nothing of a HEAD body was left on the wire: the next answer parses cleanly.
  EXPECT_EQ(client.get("/health").result_int(), 200);
  EXPECT_EQ(handler_->seen().size(), 1u);
}

TEST_F(ServerTest, GetReachesTheHandlerWithoutQueryAndItsBodyIsSkipped) {
  HttpTestClient client(server_.addr);
  const auto ok = client.send(http::verb::get, "/health?probe=1", "a body nobody reads");
  EXPECT_EQ(ok.result_int(), 200);
  EXPECT_EQ(ok[http::field::content_type], "application/json");
  EXPECT_EQ(ok.body(), R"({"status":"ok"})");
  const auto missing = client.get("/health/");
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_EQ(missing.body(), "no such path: /health/");
  const auto seen = handler_->seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/health");
  EXPECT_FALSE(seen[0].message.has_value());
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  HttpTestClient client(server_.addr);
  client.write_raw("GET /a HTTP/1.1\r\nHost: x\r\n\r\n" + raw_post("/p", encoded_body(sample_message())) +
                   "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_response().body(), "no such path: /a");
  EXPECT_EQ(client.read_response().body(), encoded_body(sample_message()));
  EXPECT_EQ(client.read_response().result_int(), 200);
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  const std::string body = encoded_body(sample_message());
  HttpTestClient client(server_.addr);
  client.write_raw("POST /p HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.write_raw(body);
  EXPECT_EQ(client.read_response().body(), body);
}

TEST_F(ServerTest, ConnectionEndsWhenTheClientAsksOrSpeaksHttp10) {
  const char* requests[] = {
      "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.0\r\n\r\n",
  };
  for (const char* request : requests) {
    HttpTestClient client(server_.addr);
    client.write_raw(request);
    const auto res = client.read_response();
    EXPECT_EQ(res.result_int(), 200) << request;
    EXPECT_FALSE(res.keep_alive()) << request;
    EXPECT_TRUE(client.wait_closed()) << request;
  }
}

TEST_F(ServerTest, LargeHeadsAreServedUpToTheLimitAndOthersEndOnlyTheirConnection) {
  const auto head_with = [](int fields, std::size_t each) {
    std::string head = "GET /health HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < fields; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(each, 'f') + "\r\n";
    return head + "\r\n";
  };
  HttpTestClient client(server_.addr);
  client.write_raw(head_with(5, 60000));
  EXPECT_EQ(client.read_response().result_int(), 200);
  client.write_raw(head_with(7, 60000));  // past the head limit
  EXPECT_TRUE(client.wait_closed());

  HttpTestClient single(server_.addr);
  single.write_raw(head_with(1, 100000));  // within the limit, but one field longer than Beast stores
  EXPECT_TRUE(single.wait_closed());
  EXPECT_EQ(HttpTestClient(server_.addr).get("/health").result_int(), 200);
}

TEST_F(ServerTest, UnparsableRequestsEndOnlyTheirConnection) {
  const char* garbage[] = {"NOT HTTP AT ALL\r\n\r\n", "GET /health HTTP/2.0\r\n\r\n",
                           "POST /p HTTP/1.1\r\nContent-Length: nine\r\n\r\n"};
  for (const char* bytes : garbage) {
    HttpTestClient client(server_.addr);
    client.write_raw(bytes);
    EXPECT_TRUE(client.wait_closed()) << bytes;
  }
  EXPECT_EQ(HttpTestClient(server_.addr).get("/health").result_int(), 200);
}

TEST_F(ServerTest, HostileContentLengthReservesNothingDangerous) {
  {
    HttpTestClient client(server_.addr);
    client.write_raw("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 4611686018427387904\r\n\r\nVLM1");
  }  // gone before sending the rest
  EXPECT_EQ(HttpTestClient(server_.addr).get("/health").result_int(), 200);
}

TEST_F(ServerTest, ConnectionsAreServedInParallel) {
  HttpTestClient waiting(server_.addr);
  waiting.write_raw("GET /gate/wait HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpTestClient opener(server_.addr);
  EXPECT_EQ(opener.get("/gate/open").body(), "opened");
  EXPECT_EQ(waiting.read_response().body(), "passed");
}

}  // namespace
}  // namespace velmora::test

// The lines of a chunked body fed to the request and reply readers as a connection reads them: a
// chunk's line and the trailer are taken up to the read buffer's ceiling, and refused once they
// reach it unfinished, so that what a peer sends past it is never held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "velmora/transport/http/reply_reader.hpp"
#include "velmora/transport/http/request_reader.hpp"

namespace velmora::test {
namespace {

static_assert(kMaxReplyHead == kMaxRequestHead);
constexpr std::size_t kCeiling = kMaxRequestHead;
// As much as one read of a connection may add to its read buffer.
constexpr std::size_t kReadSize = 65536;

struct Outcome {
  beast::error_code error;
  std::optional<std::size_t> header_size;  // of the message the body holds
  std::size_t most_held = 0;  // the most the read buffer held at once
  std::size_t fed = 0;        // bytes handed to the reader before it answered
};

// Feeds `bytes` a read at a time, parsing the head and then the whole message as the server and the
// client do.
template <class Reader>
Outcome feed(Reader& reader, std::string_view bytes, typename Reader::Until head, typename Reader::Until whole) {
  beast::flat_buffer buffer;
  Outcome outcome;
  auto until = head;
  for (;;) {
    beast::error_code ec = reader.parse(buffer, until);
    if (!ec && until == head) {
      until = whole;
      continue;
    }
    if (ec != http::error::need_more) {
      outcome.error = ec;
      return outcome;
    }
    if (outcome.fed == bytes.size()) {
      outcome.error = reader.parse_eof();
      return outcome;
    }
    const std::size_t n = std::min(kReadSize, bytes.size() - outcome.fed);
    buffer.commit(asio::buffer_copy(buffer.prepare(n), asio::buffer(bytes.substr(outcome.fed, n))));
    outcome.fed += n;
    outcome.most_held = std::max(outcome.most_held, buffer.size());
  }
}

std::optional<std::size_t> header_size(const Result<std::optional<Message>, FrameError>& decoded) {
  if (!decoded || !*decoded) return std::nullopt;
  return (*decoded)->header.size();
}

Outcome read_request(std::string_view body) {
  const std::string bytes =
      "POST /actor/call HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
  RequestReader reader{Limits{}};
  Outcome outcome = feed(reader, bytes, RequestReader::Until::Head, RequestReader::Until::WholeRequest);
  outcome.header_size = header_size(reader.release().body().finish());
  return outcome;
}

Outcome read_reply(std::string_view body) {
  const std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
  ReplyReader reader;
  reader.body() = ReplySink::message(Limits{}, std::nullopt);
  Outcome outcome = feed(reader, bytes, ReplyReader::Until::Head, ReplyReader::Until::WholeReply);
  outcome.header_size = header_size(reader.body().finish_message());
  return outcome;
}

using Read = Outcome (*)(std::string_view);

struct Side {
  const char* name;
  Read read;
  friend void PrintTo(const Side& side, std::ostream* os) { *os << side.name; }
};
const Side kSides[] = {{"Request", read_request}, {"Reply", read_reply}};

struct Case {
  const char* name;
  std::string body;
  std::optional<std::size_t> header_size;  // of the message read whole; none: refused with buffer_overflow
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Trailer fields Beast can store (it takes at most 64 KiB of one), as many as fit in `total` bytes.
std::string trailer_fields(std::size_t total) {
  std::string fields;
  for (int i = 0;; ++i) {
    const std::string name = "X-" + std::to_string(i) + ": ";
    const std::size_t room = total - fields.size();
    if (room <= name.size() + 2) return fields;
    fields += name + std::string(std::min<std::size_t>(60000, room - name.size() - 2), 'a') + "\r\n";
  }
}

// A framed message whose header is `header_size` bytes.
std::string framed_message(std::uint32_t header_size) {
  std::string message = "VLM1";
  for (const std::uint32_t field : {header_size, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>(field >> shift);
  }
  return message + std::string(header_size, 'h');
}

std::string chunk(std::string_view data, std::string_view line_rest = "") {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + std::string(line_rest) + "\r\n" + std::string(data) + "\r\n";
}

// `data` four bytes to a chunk, each with an extension, then the last chunk.
std::string in_small_chunks(std::string_view data) {
  std::string body;
  for (std::size_t at = 0; at < data.size(); at += 4) body += chunk(data.substr(at, 4), ";e=1");
  return body + "0\r\n\r\n";
}

// Far more than the ceiling, so that a reader holding on to it shows.
constexpr std::size_t kEndless = 8 * kCeiling;
// Short enough that the whole line, its end included, fits under the ceiling.
constexpr std::size_t kLongest = kCeiling - 64;
const std::string kSmall = framed_message(4);
const std::string kLarge = framed_message(kCeiling);

const Case kCases[] = {
    {"EndlessChunkExtension", "10;" + std::string(kEndless, 'a'), std::nullopt},
    {"EndlessChunkSize", "10" + std::string(kEndless, '0'), std::nullopt},
    {"EndlessTrailerField", chunk(kSmall) + "0\r\nX-Trailer: " + std::string(kEndless, 'a'), std::nullopt},
    {"EndlessTrailer", chunk(kSmall) + "0\r\n" + trailer_fields(kEndless), std::nullopt},
    {"LongChunkExtension", chunk(kSmall, ";" + std::string(kLongest, 'a')) + "0\r\n\r\n", 4},
    {"LongChunkSize", std::string(kLongest, '0') + chunk(kSmall) + "0\r\n\r\n", 4},
    {"LongTrailer", chunk(kSmall) + "0\r\n" + trailer_fields(kLongest) + "\r\n", 4},
    // Lines that add up to more than the ceiling, each of them short.
    {"ManySmallChunks", in_small_chunks(kLarge), kCeiling},
};

class ChunkedLines : public ::testing::TestWithParam<std::tuple<Side, Case>> {};

TEST_P(ChunkedLines, AreBoundedByTheReadBuffersCeiling) {
  const auto& [side, c] = GetParam();
  const Outcome outcome = side.read(c.body);
  if (c.header_size) {
    EXPECT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.header_size, c.header_size);
  } else {
    EXPECT_EQ(outcome.error, http::error::buffer_overflow) << outcome.error.message();
    EXPECT_LT(outcome.fed, kCeiling + 2 * kReadSize);
  }
  EXPECT_LT(outcome.most_held, kCeiling + kReadSize);
}

INSTANTIATE_TEST_SUITE_P(Readers, ChunkedLines,
                         ::testing::Combine(::testing::ValuesIn(kSides), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velmora::test

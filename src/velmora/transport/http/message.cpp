#include "velmora/transport/http/message.hpp"

#include <array>
#include <cstdio>

namespace velmora {
namespace {

// Beast builds its table of header names in a function's static the first time a header is read or
// written, holding that static's lock meanwhile: a child forked by another thread then would wait
// on it for good at its own first header. Built as the library loads, before any of its threads runs.
[[maybe_unused]] const bool g_header_names_built = http::string_to_field("Host") == http::field::host;

// Formatting costs more than the rest of a small response, and the text changes once a second.
const std::string& current_date() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached_text;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached_text = imf_fixdate(now);
    cached_second = now;
  }
  return cached_text;
}

}  // namespace

void finish_response(ServerResponse& response, unsigned version, bool keep_alive) {
  response.version(version);
  response.keep_alive(keep_alive);
  response.set(http::field::date, current_date());
  response.content_length(ViewListBody::size(response.body()));
}

std::string imf_fixdate(std::time_t when) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace velmora

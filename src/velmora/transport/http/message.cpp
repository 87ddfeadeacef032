#include "velmora/transport/http/message.hpp"

#include <array>
#include <chrono>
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

// By calendar arithmetic rather than gmtime_r, which takes the C library's time-zone lock: a reply
// dated on a runtime thread while another thread forked would leave it held in the child, whose
// every later localtime (a log line's time) would then wait for good.
std::string imf_fixdate(std::time_t when) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds at{seconds{when}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace velmora

#include "velmora/detect/cpu_idle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace velmora {
namespace {

// The next whitespace-separated field of `text`, consumed; empty at the end of the line.
std::string_view next_field(std::string_view& text) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return text = {}, std::string_view{};
  text.remove_prefix(start);
  const auto end = std::min(text.find(' '), text.size());
  const auto field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

std::optional<std::uint64_t> number(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// Idle and iowait ticks of one "cpuN user nice system idle iowait ..." line, with its N; none for
// the summary "cpu" line and any other.
struct LineIdle {
  std::size_t cpu;
  std::optional<std::uint64_t> ticks;  // none: the line was cut short
};
std::optional<LineIdle> line_idle(std::string_view line) {
  if (!line.starts_with("cpu")) return std::nullopt;
  const auto cpu = number(next_field(line).substr(3));
  if (!cpu) return std::nullopt;
  std::uint64_t ticks = 0;
  for (int column = 0; column < 5; ++column) {
    const auto value = number(next_field(line));
    if (!value) return LineIdle{*cpu, std::nullopt};
    if (column >= 3) ticks += *value;  // idle, iowait
  }
  return LineIdle{*cpu, ticks};
}

// The text of /proc/stat as far as its per-CPU lines go (they come first).
std::optional<std::string> read_cpu_lines() {
  const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.find("\nintr") != std::string::npos) break;
  }
  ::close(fd);
  return text.empty() ? std::nullopt : std::optional(std::move(text));
}

}  // namespace

std::optional<CpuIdle> cpu_idle_in(std::string_view proc_stat, const CpuMask& counted, std::uint64_t ticks_per_second) {
  if (ticks_per_second == 0) return std::nullopt;
  std::uint64_t ticks = 0;
  std::uint32_t cpus = 0;
  while (!proc_stat.empty()) {
    const auto end = std::min(proc_stat.find('\n'), proc_stat.size());
    const auto line = line_idle(proc_stat.substr(0, end));
    proc_stat.remove_prefix(std::min(end + 1, proc_stat.size()));
    if (!line || !counted.has(line->cpu)) continue;
    if (!line->ticks) return std::nullopt;
    ticks += *line->ticks;
    ++cpus;
  }
  if (cpus == 0) return std::nullopt;
  return CpuIdle{ticks, ticks_per_second, cpus};
}

std::optional<CpuIdle> read_process_cpu_idle() {
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  // The main thread's mask is the process's: a thread may have narrowed its own.
  const auto mask = CpuMask::of_thread(getpid());
  if (!mask) return std::nullopt;
  const auto text = read_cpu_lines();
  if (!text) return std::nullopt;
  return cpu_idle_in(*text, *mask, static_cast<std::uint64_t>(ticks_per_second));
}

}  // namespace velmora

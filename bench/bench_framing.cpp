// Framing costs: encoding a large message against a plain copy of its bytes, and decoding,
// whose cost must not grow with the payload (views, no copies) and must grow only linearly
// with the number of frames. The closing lines print the ratios these claims rest on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/core/framing.hpp"

namespace velmora {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

Bytes filled(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  return Bytes::from_vector(std::move(bytes));
}

Message message_of(std::size_t frame_count, std::size_t frame_len) {
  Message m{filled(32, 1), {}};
  for (std::size_t i = 0; i < frame_count; ++i) m.frames.push_back(filled(frame_len, static_cast<std::uint8_t>(i)));
  return m;
}

// The baseline: one copy of the same payload into a fresh allocation, as encode_to_vec must
// make. Both sides pay for a new buffer and its first-touch page faults.
void BM_MemcpyFresh(benchmark::State& state) {
  const Message m = message_of(1, static_cast<std::size_t>(state.range(0)));
  const Bytes& payload = m.frames[0];
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[payload.size() + kPrefixLen + 4]);
    std::memcpy(out.get() + kPrefixLen + 4, payload.data(), payload.size());
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemcpyFresh)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

void BM_EncodeToVec(benchmark::State& state) {
  const Message m = message_of(1, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto out = m.encode_to_vec(Limits{});
    if (!out) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeToVec)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

// Every decode reads from a fresh buffer of the same capacity, large enough for the largest
// message here, so that sizes differ only in the message inside. Only the message's head
// (prefix, length table, header) is written: the decoder never reads payload bytes, and
// filling 64 MiB right before the timed span would measure what that leaves behind instead
// (on our virtual machines the next few memory accesses then cost microseconds of page walks,
// whatever makes them).
constexpr std::size_t kBufferCapacity = 64 * kMiB + 64 * kKiB;

void refill(BytesMut& buf, const Bytes& wire, std::size_t head_len) {
  buf = BytesMut(kBufferCapacity);
  std::memcpy(buf.prepare(wire.size()), wire.data(), head_len);
  buf.commit(wire.size());
}

// Times one decode from a buffer that already holds the message; filling the buffer and
// releasing the message stay outside the timed span.
void decode_timed(benchmark::State& state, const Message& m) {
  const Bytes wire = *m.encode_to_vec(Limits{});
  const std::size_t head_len = kPrefixLen + 4 * m.frames.size() + m.header.size();
  BytesMut buf;
  for (auto _ : state) {
    refill(buf, wire, head_len);
    std::optional<Message> decoded;
    const auto start = std::chrono::steady_clock::now();
    Decoder decoder{Limits{}};
    auto out = decoder.decode(buf);
    if (!out || !out->has_value()) state.SkipWithError("the message did not decode");
    decoded = std::move(*out).value();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

void BM_DecodePayload(benchmark::State& state) {
  decode_timed(state, message_of(1, static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_DecodePayload)->Arg(64 * kKiB)->Arg(64 * kMiB)->Iterations(1000)->UseManualTime()->Unit(benchmark::kNanosecond);

void BM_DecodeFrames(benchmark::State& state) {
  decode_timed(state, message_of(static_cast<std::size_t>(state.range(0)), 16));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeFrames)->Arg(256)->Arg(4096)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps the median seconds per iteration of every benchmark (the
// reported median when repetitions are aggregated, else the median of the runs seen), for
// the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.run_type == Run::RT_Iteration) samples_[key].push_back(seconds);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") medians_[key] = seconds;
    }
  }

  void print_ratios() {
    std::printf("\n");
    ratio("encode_to_vec 64 MiB / fresh memcpy 64 MiB", "BM_EncodeToVec/67108864", "BM_MemcpyFresh/67108864", 1.0, 1.2);
    ratio("decode 64 MiB / decode 64 KiB", "BM_DecodePayload/67108864", "BM_DecodePayload/65536", 1.0, 2.0);
    // Per frame: equal costs per frame mean linear growth in frames.
    ratio("decode per frame, 4096 frames / 256 frames", "BM_DecodeFrames/4096", "BM_DecodeFrames/256", 256.0 / 4096.0, 1.5);
  }

 private:
  std::optional<double> median(const std::string& key) {
    if (auto m = medians_.find(key); m != medians_.end()) return m->second;
    auto s = samples_.find(key);
    if (s == samples_.end()) return std::nullopt;
    std::sort(s->second.begin(), s->second.end());
    return s->second[s->second.size() / 2];
  }

  void ratio(const char* what, const std::string& num, const std::string& den, double scale, double target) {
    const auto n = median(num), d = median(den);
    if (!n || !d) return;
    const double r = *n / *d * scale;
    std::printf("ratio %-45s %6.3f (target <= %.1f) %s\n", what, r, target, r <= target ? "ok" : "MISSED");
  }

  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velmora::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}

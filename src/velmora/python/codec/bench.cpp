// bench_decode_native: the decode path of the transport server timed on a fresh native thread, free
// of the interpreter: the calling thread releases the lock and the worker never takes it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "velmora/core/framing.hpp"
#include "velmora/core/result.hpp"
#include "velmora/python/bind/callables.hpp"
#include "velmora/python/bind/convert.hpp"
#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/gil.hpp"
#include "velmora/python/bytes/buffers.hpp"
#include "velmora/python/module_parts.hpp"

namespace velmora::py {
namespace {

double seconds_between(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// One repetition: copy into a decode buffer of exactly the input's length, then one decode with the
// default limits. Releasing the buffer and the message happens after the clock is read.
double time_one_decode(const Bytes& input) {
  BytesMut buffer;
  std::optional<Decoder> decoder;
  const auto start = std::chrono::steady_clock::now();
  buffer = BytesMut(input.size());
  buffer.append(input.span());
  decoder.emplace(Limits::defaults());
  auto decoded = decoder->decode(buffer);
  const auto end = std::chrono::steady_clock::now();
  if (!decoded) throw std::runtime_error("valid benchmark input: " + decoded.error().debug_string());
  return seconds_between(start, end);
}

// The greater of the two middle samples for an even count.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The worker's outcome: the median, or nothing after writing the failure to standard error.
std::optional<double> run_worker(const Bytes& input, std::uint64_t repeats) {
  try {
    std::vector<double> samples;
    samples.reserve(repeats);
    for (std::uint64_t i = 0; i < repeats; ++i) samples.push_back(time_one_decode(input));
    return median(std::move(samples));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_decode_native worker failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "bench_decode_native worker failed\n");
  }
  return std::nullopt;
}

constexpr Signature kBench("bench_decode_native()", {"data", "repeats"}, 1);
PyRef bench_decode_native(CallArgs call) {
  auto [data, repeats_arg] = parse(kBench, call);
  const std::uint64_t repeats = std::max<std::uint64_t>(or_default(repeats_arg, as_u64, 50), 1);
  const Bytes input = bytes_from_py(data.value);
  std::optional<double> result;
  without_gil([&] {
    try {
      std::thread worker([&] { result = run_worker(input, repeats); });
      worker.join();
    } catch (const std::system_error& e) {
      throw InternalFailure(std::string("failed to spawn thread: ") + e.what());
    }
  });
  if (!result) raise_error(PyExc_RuntimeError, "benchmark worker thread panicked");
  return py_float(*result);
}

PyMethodDef kBenchDef = function<bench_decode_native>(
    "bench_decode_native",
    "bench_decode_native(data, repeats=50)\n--\n\n"
    "Decode `repeats` copies of `data` on a dedicated native thread and return\n"
    "the median duration in seconds.\n\n"
    "The calling thread drops the GIL for the whole run, and the worker thread\n"
    "never acquires it, so the result is unaffected by other Python threads.\n"
    "This is what the decode path of the transport server looks like.");

}  // namespace

PyRef bench_decode_native_function(PyObject* module) { return make_function(module, &kBenchDef); }

}  // namespace velmora::py

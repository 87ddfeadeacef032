// Encode and decode of the envelope every call carries: a Call with a 16-byte method name.
#include <benchmark/benchmark.h>

#include "velmora/core/proto.hpp"

namespace velmora {
namespace {

Envelope typical_call() {
  return {Call{TaskId{Id::generate()}, ActorId{{0x1234, 0x5678}}, CallerId{Id::generate()}, 4711, "compute_gradient", true}};
}

void BM_EncodeCall(benchmark::State& state) {
  const Envelope env = typical_call();
  for (auto _ : state) {
    auto bytes = env.encode();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_EncodeCall);

void BM_DecodeCall(benchmark::State& state) {
  const Bytes header = *typical_call().encode();
  for (auto _ : state) {
    auto env = Envelope::decode(header.span());
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * header.size()));
}
BENCHMARK(BM_DecodeCall);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

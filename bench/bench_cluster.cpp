// Placement cost: one pass over the nodes per placed actor.
#include <benchmark/benchmark.h>

#include "velmora/cluster/cluster_state.hpp"

namespace velmora {
namespace {

ClusterState cluster_of(std::int64_t node_count) {
  ClusterState state{Duration::from_secs(30)};
  for (std::int64_t n = 0; n < node_count; ++n) {
    NodeInfo info;
    info.endpoint = "10.0.0.1:7000";
    info.hostname = "host";
    info.free_gpu_ids = {0, 1, 2, 3, 4, 5, 6, 7};
    info.total.num_cpus = 64.0 + static_cast<double>(n % 17);
    info.total.num_gpus = 8.0;
    info.total.memory_bytes = 256ULL << 30;
    info.available = info.total;
    info.node_id = NodeId{Id{0x5eed, static_cast<std::uint64_t>(n)}};
    state.register_node(std::move(info));
  }
  return state;
}

Resources request() {
  Resources r;
  r.num_cpus = 0.5;
  r.memory_bytes = 1 << 20;
  return r;
}

// Place and give back, so every iteration sees the same cluster. "per_node" is the time per node visited.
void BM_Place(benchmark::State& bench) {
  ClusterState state = cluster_of(bench.range(0));
  const Resources one = request();
  for (auto _ : bench) {
    auto placed = state.place(one, PlacementStrategy::Spread);
    state.release(placed->node_id, one, placed->gpu_ids);
    benchmark::DoNotOptimize(placed);
  }
  bench.counters["per_node"] = benchmark::Counter(static_cast<double>(bench.iterations() * bench.range(0)),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Place)->Arg(1000)->Arg(10000)->Arg(100000);

constexpr std::int64_t kGang = 1000;

void BM_PlaceGang(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    ClusterState state = cluster_of(bench.range(0));
    bench.ResumeTiming();
    auto gang = state.place_gang(request(), kGang, PlacementStrategy::Spread);
    benchmark::DoNotOptimize(gang);
  }
}
BENCHMARK(BM_PlaceGang)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same members placed one call at a time: the yardstick for the gang.
void BM_PlaceSingles(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    ClusterState state = cluster_of(bench.range(0));
    bench.ResumeTiming();
    for (std::int64_t i = 0; i < kGang; ++i) benchmark::DoNotOptimize(state.place(request(), PlacementStrategy::Spread));
  }
}
BENCHMARK(BM_PlaceSingles)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

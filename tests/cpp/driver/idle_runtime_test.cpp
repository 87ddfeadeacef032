#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/client_native_host.hpp"
#include "velmora/driver/client_runtime.hpp"

namespace velmora {
namespace {

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// After a run of back-to-back calls has taught every waiting path to spin, a second without calls
// costs the driver, the host and the runtime's workers next to no CPU.
TEST(IdleRuntime, DoesNotSpin) {
  test::NativeActorHost host;
  auto client = ClientRuntime::create(TransportConfig{});
  client->register_actor(host.id(), host.endpoint());
  for (int i = 0; i < 300; ++i) {
    auto ref = block_on(client->submit(host.id(), "echo", Bytes::copy_from(std::string(100, 'b')), {}));
    ASSERT_TRUE(ref.ok());
    ASSERT_TRUE(block_on(client->fetch(*ref, Duration::from_secs(10))).ok());
  }
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(process_cpu_seconds() - before, 0.05);
}

}  // namespace
}  // namespace velmora

#pragma once
// The process-wide asynchronous runtime as the Python layer sees it, and the one pattern by which a
// method waits on the network:
//
//   PyRef submit(PyClientRuntime& self, CallArgs call) {
//     ... convert every argument to native values (no Python object is touched after this) ...
//     auto client = self.client;                                   // keep the native state alive
//     auto result = block_on_runtime([&] { return client->submit(...); });  // GIL released inside
//     ... convert `result` into Python objects or an exception ...
//
// block_on_runtime takes a runtime handle first (RuntimeError "failed to start the velmora runtime:
// {}" before anything else happens), releases the interpreter lock, runs the operation's awaitable
// to completion on the calling thread (its sockets and timers live on the shared runtime, whose
// workers also run any tasks it spawns) and takes the lock back on every way out, exceptions
// included.
#include <memory>
#include <utility>

#include "velmora/io/io_runtime.hpp"
#include "velmora/python/bind/gil.hpp"

namespace velmora::py {

// The shared runtime, built on first use; a failed build raises RuntimeError with the same text on
// every call (throws ErrorAlreadySet). Needs the interpreter lock.
std::shared_ptr<IoRuntime> runtime_handle();

// Runs the awaitable returned by `make_operation()` to completion, as described above. The
// operation is made after the lock is released, so it must not touch Python objects.
template <class MakeOperation>
auto block_on_runtime(MakeOperation&& make_operation) {
  std::shared_ptr<IoRuntime> runtime = runtime_handle();
  return without_gil([&] { return block_on(std::forward<MakeOperation>(make_operation)()); });
}

}  // namespace velmora::py

#pragma once
// A native actor host for the client runtime's tests and benchmarks: the actor runtime behind its
// HTTP server on 127.0.0.1, and one executor thread that hands each call to `behaviour`, as the
// Python executor loop would.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "velmora/actor/actor_runtime.hpp"
#include "velmora/io/io_runtime.hpp"
#include "velmora/transport/server/server.hpp"

namespace velmora::test {

class NativeActorHost {
 public:
  using Behaviour = std::function<void(ActorRuntime&, const QueuedTask&)>;

  // Completes each call at once with its own body and frames.
  static void echo(ActorRuntime& actor, const QueuedTask& task) { actor.complete(task.task_id, task.body, task.frames); }

  explicit NativeActorHost(Behaviour behaviour = echo, ActorConfig config = with_id(ActorId{Id{0xac, 1}}))
      : actor_(std::make_shared<ActorRuntime>(config)) {
    auto server = serve(actor_);
    if (!server) throw std::runtime_error("cannot serve: " + server.error().message());
    server_.emplace(std::move(*server));
    // Runs until the actor shuts down and has nothing runnable left.
    executor_ = std::thread([this, behaviour = std::move(behaviour)] {
      while (auto task = block_on(actor_->next_task())) behaviour(*actor_, *task);
    });
  }

  NativeActorHost(const NativeActorHost&) = delete;
  NativeActorHost& operator=(const NativeActorHost&) = delete;

  ~NativeActorHost() {
    actor_->begin_shutdown();
    executor_.join();
    server_->shutdown();
  }

  static ActorConfig with_id(ActorId id) {
    ActorConfig config;
    config.actor_id = id;
    return config;
  }

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(server_->addr.port()); }
  asio::ip::tcp::endpoint addr() const { return server_->addr; }
  ActorId id() const { return actor_->config().actor_id; }
  ActorRuntime& actor() { return *actor_; }

 private:
  std::shared_ptr<ActorRuntime> actor_;
  std::optional<RunningServer> server_;
  std::thread executor_;
};

}  // namespace velmora::test

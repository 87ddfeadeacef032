#pragma once
// Which process this is. A forked child is a process of its own: it starts with a copy of its
// parent's memory but only the thread that forked, and it shares its parent's open sockets and
// epoll instances. State that must be one process's own (the id seed, the asynchronous runtime, a
// client's caller id and pooled connections) tells its own from what it inherited by the process
// generation, which differs in every forked child from its parent's.
//
//   PerProcess<Seed> seed(compute_seed);   // seed.get(): made on first use in each process
//   ProcessMark made_in;                    // made_in.inherited(): true in a forked child
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace velmora {

// Changes in every forked child; never within one process.
std::uint64_t process_generation();

// Remembers the process it was made in.
class ProcessMark {
 public:
  ProcessMark() : generation_(process_generation()) {}
  // Made in a parent and copied into this forked child.
  bool inherited() const { return generation_ != process_generation(); }

 private:
  std::uint64_t generation_;
};

// One value per process, made on first use in each by `make`, which concurrent first users wait
// for. A forked child makes its own and leaves its parent's untouched for good: that copy may be
// mid-change by a thread that does not exist here, or refer to the parent's threads.
template <class T>
class PerProcess {
 public:
  explicit PerProcess(T (*make)()) : make_(make) {}
  PerProcess(const PerProcess&) = delete;
  PerProcess& operator=(const PerProcess&) = delete;

  const T& get() {
    Slot* slot = slot_.load(std::memory_order_acquire);
    const std::uint64_t here = process_generation();
    if (!slot || slot->generation != here) slot = install(slot, here);
    std::call_once(slot->once, [this, slot] { slot->value.emplace(make_()); });
    return *slot->value;
  }

 private:
  struct Slot {
    explicit Slot(std::uint64_t g) : generation(g) {}
    std::uint64_t generation;
    std::once_flag once;
    std::optional<T> value;
  };

  // A slot of an earlier process is never freed: it is all the child knows of what its parent's
  // threads were doing with it.
  Slot* install(Slot* seen, std::uint64_t here) {
    auto* mine = new Slot(here);
    if (slot_.compare_exchange_strong(seen, mine, std::memory_order_acq_rel)) return mine;
    delete mine;
    return seen;  // another thread of this process got there first
  }

  T (*make_)();
  std::atomic<Slot*> slot_{nullptr};
};

}  // namespace velmora

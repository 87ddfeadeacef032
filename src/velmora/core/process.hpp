#pragma once
// Which process this is. A forked child is a process of its own: it starts with a copy of its
// parent's memory but only the thread that forked, and it shares its parent's open sockets and
// epoll instances. State that must be one process's own (the id seed, the asynchronous runtime, a
// client's caller id and pooled connections) tells its own from what it inherited by the process
// generation, which differs in every forked child from its parent's.
//
//   PerProcess<Seed> seed(compute_seed);   // seed.get(): made on first use in each process
//   ProcessMark made_in;                    // made_in.inherited(): true in a forked child
//   ProcessBound<tcp::socket> socket;       // destroyed only in the process that made it
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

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

// An optional value that only the process it was made in destroys. A forked child that drops its
// copy leaves it as it is, for good: destroying it would act for the parent, closing a descriptor
// whose number the child has since given to a socket of its own, or taking a lock that one of the
// parent's threads held at the fork. What is left is the parent's memory, which the child shares
// with it until either writes to it.
template <class T>
class ProcessBound {
 public:
  ProcessBound() noexcept {}
  template <class... Args>
  explicit ProcessBound(std::in_place_t, Args&&... args) {
    emplace(std::forward<Args>(args)...);
  }
  // The value moves with the mark of the process that made it.
  ProcessBound(ProcessBound&& other) noexcept(std::is_nothrow_move_constructible_v<T>) { take(other); }
  ProcessBound& operator=(ProcessBound&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  ~ProcessBound() { reset(); }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    new (&value_) T(std::forward<Args>(args)...);
    engaged_ = true;
    made_in_ = ProcessMark();
    return value_;
  }
  // Destroys the value in the process that made it; forgets it in a forked child.
  void reset() noexcept {
    if (!engaged_) return;
    engaged_ = false;
    if (!made_in_.inherited()) value_.~T();
  }

  explicit operator bool() const { return engaged_; }
  // Holds a value that a forked child inherited.
  bool inherited() const { return engaged_ && made_in_.inherited(); }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }

 private:
  void take(ProcessBound& other) {
    if (!other.engaged_) return;
    new (&value_) T(std::move(other.value_));
    engaged_ = true;
    made_in_ = other.made_in_;
  }

  union {
    T value_;
  };
  bool engaged_ = false;
  ProcessMark made_in_;
};

// One value per process, made on first use in each by `make`, which concurrent first users wait
// for. A forked child makes its own and leaves its parent's untouched for good: that copy may be
// mid-change by a thread that does not exist here, or refer to the parent's threads. Declared
// `static constinit` in a function, it is there without the lock a function's static otherwise
// takes on first use, which a fork at that moment would leave held in the child.
template <class T>
class PerProcess {
 public:
  constexpr explicit PerProcess(T (*make)()) : make_(make) {}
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

#pragma once
// A native value that a Python object shares, behind one mutex held for each whole operation.
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::py {

template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(Args&&... args) : shared_(std::make_shared<Shared>(std::forward<Args>(args)...)) {}

  // Runs `work` on the value with the mutex held. Only native values should come out: Python
  // objects are built after the mutex is released, so nothing the interpreter runs while allocating
  // them (a finalizer, another thread) can reach the value while it is locked.
  template <class Work>
  decltype(auto) run(Work&& work) {
    std::lock_guard lock(shared_->mutex);
    return std::forward<Work>(work)(shared_->value);
  }

 private:
  struct Shared {
    template <class... Args>
    explicit Shared(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::mutex mutex;
    T value;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmora::py

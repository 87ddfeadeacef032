#pragma once
// Value-or-error for expected failures; exceptions are reserved for broken invariants.
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

// Thrown only when an internal invariant breaks; the Python layer turns it into the
// BaseException-derived internal-failure exception instead of letting it crash anything.
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> e) : state_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

// For fallible operations that produce nothing.
struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace velmora

#pragma once
// Typed extraction of one parsed argument (args.hpp), with the module's exact error texts:
// - a value of the wrong type: TypeError "argument '{name}': '{type}' object cannot be cast as
//   '{expected}'" (text, bool, the module's classes, sequences), or "argument '{name}': " followed by
//   the interpreter's own message for numbers ("'float' object cannot be interpreted as an integer",
//   "must be real number, not str");
// - an unsigned 64-bit integer out of range: the interpreter's OverflowError as it stands ("can't
//   convert negative int to unsigned", "int too big to convert"); narrower widths: OverflowError
//   "out of range integral type conversion attempted".
// Extractors throw ErrorAlreadySet after raising. Results never borrow from a sequence item.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmora/python/bind/args.hpp"
#include "velmora/python/bind/object.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

// The type's __name__, or "object" when it cannot be read.
std::string type_name(PyObject* value);

// TypeError "argument '{name}': '{type}' object cannot be cast as '{expected}'".
[[noreturn]] void raise_cast_error(Arg arg, const char* expected);
// Re-raises the pending exception; a TypeError gets the prefix "argument '{name}': ".
[[noreturn]] void raise_for_argument(Arg arg);

// The text of a str, valid while the argument lives.
std::string_view as_str(Arg arg);
// The text of a str, copied: for values kept beyond the call.
std::string as_str_copy(Arg arg);
std::uint64_t as_u64(Arg arg);
std::uint32_t as_u32(Arg arg);
std::uint16_t as_u16(Arg arg);
// Anything the float protocol accepts: float, int, objects with __float__ or __index__.
double as_f64(Arg arg);
// True or False, and NumPy's booleans; an int is refused.
bool as_bool(Arg arg);

// An instance of one of the module's classes (T::type(), T::kName), valid while the argument lives.
template <class T>
T& as_instance(Arg arg);

// Absent: the default; given (even None): extracted, so None is refused unless the extractor takes it.
template <class Extract, class Default>
auto or_default(Arg arg, Extract extract, Default fallback) {
  using R = std::decay_t<decltype(extract(arg))>;
  return arg.given() ? R(extract(arg)) : R(fallback);
}

// Absent: std::nullopt; given (even None): extracted. For a default that the native side holds.
template <class Extract>
auto if_given(Arg arg, Extract extract) {
  using R = std::decay_t<decltype(extract(arg))>;
  return arg.given() ? std::optional<R>(extract(arg)) : std::optional<R>();
}

// Absent or None: std::nullopt; otherwise extracted.
template <class Extract>
auto unless_none(Arg arg, Extract extract) {
  using R = std::decay_t<decltype(extract(arg))>;
  return arg.none_or_absent() ? std::optional<R>() : std::optional<R>(extract(arg));
}

// A sequence other than a str, read by iteration; each item goes through `item` (given an Arg with
// the parameter's name), whose result must not borrow from the item.
template <class Extract>
auto as_sequence(Arg arg, Extract item) {
  using R = std::decay_t<decltype(item(arg))>;
  if (PyUnicode_Check(arg.value) || !PySequence_Check(arg.value)) raise_cast_error(arg, "Sequence");
  PyRef iterator = PyRef::own(PyObject_GetIter(arg.value));
  std::vector<R> out;
  while (PyRef next = PyRef::steal(PyIter_Next(iterator.get()))) out.push_back(item(Arg{next.get(), arg.name}));
  throw_if_error_set();
  return out;
}

template <class T>
T& as_instance(Arg arg) {
  if (!PyObject_TypeCheck(arg.value, T::type())) raise_cast_error(arg, T::kName);
  return payload<T>(arg.value);
}

}  // namespace velmora::py

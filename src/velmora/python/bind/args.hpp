#pragma once
// Argument parsing for every callable of the module, driven by a static signature.
//
//   constexpr Signature kBench("bench_decode_native()", {"data", "repeats"}, 1);
//   PyRef bench(CallArgs call) {
//     auto [data, repeats] = parse(kBench, call);        // Arg: the value (or absent) and its name
//     std::uint64_t n = or_default(repeats, as_u64, 50);  // extract.hpp: typed, with exact errors
//
// - The callable is named "Class.method()" for methods and constructors ("Limits.__new__()") and
//   "function()" for module functions; the name appears in every TypeError text.
// - Every parameter may be passed by position or by keyword; the first `required` ones must be given.
// - Defaults live with the extraction (`or_default`, `unless_none` in extract.hpp): an absent
//   parameter is an Arg whose value is nullptr.
// - Errors are raised here before any conversion, in this order: too many positional arguments, an
//   unexpected keyword, a parameter given twice, then the missing required parameters.
#include <Python.h>

#include <array>
#include <cstddef>
#include <span>

namespace velmora::py {

// One parameter of a call as parsed: the value borrowed from the caller (nullptr when not given)
// and the parameter's name, which extraction errors quote.
struct Arg {
  PyObject* value = nullptr;
  const char* name = "";

  bool given() const { return value != nullptr; }
  bool none_or_absent() const { return value == nullptr || value == Py_None; }
};

// The arguments of one call, as the interpreter passes them to vectorcall methods and functions
// (METH_FASTCALL | METH_KEYWORDS) or to tp_new (a tuple and a dict).
class CallArgs {
 public:
  static CallArgs fastcall(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return CallArgs(args, PyVectorcall_NARGS(nargsf), kwnames, nullptr);
  }
  static CallArgs tuple_and_dict(PyObject* args, PyObject* kwargs) {
    return CallArgs(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), nullptr, kwargs);
  }

  Py_ssize_t positional_count() const { return nargs_; }
  PyObject* positional(Py_ssize_t i) const { return args_[i]; }
  // Calls visit(name, value) for each keyword argument, in the order given.
  template <class Visit>
  void for_each_keyword(Visit&& visit) const {
    if (kwnames_) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames_); ++i) visit(PyTuple_GET_ITEM(kwnames_, i), args_[nargs_ + i]);
    } else if (kwargs_) {
      Py_ssize_t pos = 0;
      PyObject *name, *value;
      while (PyDict_Next(kwargs_, &pos, &name, &value)) visit(name, value);
    }
  }

 private:
  CallArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* kwargs)
      : args_(args), nargs_(nargs), kwnames_(kwnames), kwargs_(kwargs) {}
  PyObject* const* args_;
  Py_ssize_t nargs_;
  PyObject* kwnames_;
  PyObject* kwargs_;
};

template <std::size_t N>
struct Signature {
  const char* callable;
  std::array<const char*, N> names;
  std::size_t required;

  constexpr Signature(const char* callable_name, const char* const (&parameter_names)[N], std::size_t required_count)
      : callable(callable_name), names(), required(required_count) {
    for (std::size_t i = 0; i < N; ++i) names[i] = parameter_names[i];
  }
  // A callable without parameters.
  constexpr explicit Signature(const char* callable_name) : callable(callable_name), names(), required(0) {}
};
Signature(const char*) -> Signature<0>;

namespace detail {
// Fills `out` (all nullptr on entry) or raises TypeError: throws ErrorAlreadySet.
void parse_call(const char* callable, std::span<const char* const> names, std::size_t required, const CallArgs& call,
                std::span<PyObject*> out);
}  // namespace detail

template <std::size_t N>
std::array<Arg, N> parse(const Signature<N>& signature, const CallArgs& call) {
  std::array<PyObject*, N> values{};
  detail::parse_call(signature.callable, signature.names, signature.required, call, values);
  std::array<Arg, N> args;
  for (std::size_t i = 0; i < N; ++i) args[i] = Arg{values[i], signature.names[i]};
  return args;
}

}  // namespace velmora::py

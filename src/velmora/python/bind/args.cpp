#include "velmora/python/bind/args.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "velmora/python/bind/pyref.hpp"

namespace velmora::py::detail {
namespace {

[[noreturn]] void raise_type_error(const std::string& text) { raise_error(PyExc_TypeError, text); }

std::string quoted(const char* name) { return std::string("'") + name + "'"; }

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string join_names(const std::vector<const char*>& names) {
  if (names.size() == 2) return quoted(names[0]) + " and " + quoted(names[1]);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? ", and " : ", ";
    out += quoted(names[i]);
  }
  return out;
}

[[noreturn]] void raise_too_many_positional(const char* callable, std::size_t required, std::size_t accepted,
                                            Py_ssize_t given) {
  std::string text = std::string(callable) + " takes ";
  text += required == accepted ? std::to_string(accepted)
                               : "from " + std::to_string(required) + " to " + std::to_string(accepted);
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  raise_type_error(text);
}

[[noreturn]] void raise_missing(const char* callable, const std::vector<const char*>& missing) {
  raise_type_error(std::string(callable) + " missing " + std::to_string(missing.size()) + " required positional " +
                   (missing.size() == 1 ? "argument" : "arguments") + ": " + join_names(missing));
}

std::string_view keyword_text(PyObject* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) throw ErrorAlreadySet{};
  return {text, static_cast<std::size_t>(size)};
}

std::size_t index_of(std::span<const char* const> names, std::string_view keyword) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (keyword == names[i]) return i;
  }
  return names.size();
}

}  // namespace

void parse_call(const char* callable, std::span<const char* const> names, std::size_t required, const CallArgs& call,
                std::span<PyObject*> out) {
  const Py_ssize_t given = call.positional_count();
  if (given > static_cast<Py_ssize_t>(names.size())) raise_too_many_positional(callable, required, names.size(), given);
  for (Py_ssize_t i = 0; i < given; ++i) out[i] = call.positional(i);

  call.for_each_keyword([&](PyObject* name, PyObject* value) {
    const std::string_view keyword = keyword_text(name);
    const std::size_t i = index_of(names, keyword);
    if (i == names.size()) {
      raise_type_error(std::string(callable) + " got an unexpected keyword argument '" + std::string(keyword) + "'");
    }
    if (out[i]) raise_type_error(std::string(callable) + " got multiple values for argument '" + names[i] + "'");
    out[i] = value;
  });

  std::vector<const char*> missing;
  for (std::size_t i = 0; i < required; ++i) {
    if (!out[i]) missing.push_back(names[i]);
  }
  if (!missing.empty()) raise_missing(callable, missing);
}

}  // namespace velmora::py::detail

#pragma once
// Native values to new Python objects; each throws ErrorAlreadySet if the interpreter cannot
// build the object.
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/python/pyref.hpp"

namespace velmora::py {

PyRef py_str(std::string_view text);
PyRef py_bytes(std::span<const std::uint8_t> bytes);
PyRef py_int(std::uint64_t value);
PyRef py_float(double value);
PyRef py_bool(bool value);
PyRef py_none();
PyRef py_list(std::vector<PyRef> items);
PyRef py_tuple(std::vector<PyRef> items);
PyRef py_int_list(std::span<const std::uint32_t> values);

struct DictEntry {
  const char* key;
  PyRef value;
};
// The keys in the order given, which is the order callers see.
PyRef py_dict(std::initializer_list<DictEntry> entries);

// A list of id texts.
template <class IdKind>
PyRef id_text_list(const std::vector<IdKind>& ids) {
  std::vector<PyRef> items;
  items.reserve(ids.size());
  for (const IdKind& id : ids) items.push_back(py_str(id.to_string()));
  return py_list(std::move(items));
}

}  // namespace velmora::py

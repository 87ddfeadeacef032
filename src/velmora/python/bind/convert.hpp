#pragma once
// Native values to new Python objects; each throws ErrorAlreadySet if the interpreter cannot
// build the object.
#include <Python.h>

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

PyRef py_str(std::string_view text);
PyRef py_bytes(std::span<const std::uint8_t> bytes);
PyRef py_int(std::uint64_t value);
PyRef py_float(double value);
PyRef py_bool(bool value);
PyRef py_none();
PyRef py_list(std::vector<PyRef> items);

// A list of convert(item) for each item, in order.
template <class Items, class Convert>
PyRef py_list_of(const Items& items, Convert convert) {
  std::vector<PyRef> converted;
  converted.reserve(std::size(items));
  for (const auto& item : items) converted.push_back(convert(item));
  return py_list(std::move(converted));
}

PyRef py_int_list(std::span<const std::uint32_t> values);

// A list of id texts.
template <class IdKind>
PyRef id_text_list(const std::vector<IdKind>& ids) {
  return py_list_of(ids, [](const IdKind& id) { return py_str(id.to_string()); });
}

namespace detail {
PyRef tuple_of(std::span<PyRef> items);
}  // namespace detail

// A tuple of the items, in the order given.
template <class... Items>
  requires(std::same_as<Items, PyRef> && ...)
PyRef py_tuple(Items... items) {
  std::array<PyRef, sizeof...(Items)> all{std::move(items)...};
  return detail::tuple_of(all);
}

// Adds `value` under the str `key`, replacing an item already there.
void set_item(const PyRef& dict, std::string_view key, const PyRef& value);

struct DictEntry {
  const char* key;
  PyRef value;
};
// The keys in the order given, which is the order callers see.
PyRef py_dict(std::initializer_list<DictEntry> entries);

}  // namespace velmora::py

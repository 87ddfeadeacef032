#pragma once
// Native values to new Python objects; each throws ErrorAlreadySet if the interpreter cannot
// build the object.
#include <Python.h>

#include <cstdint>
#include <span>
#include <string_view>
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

}  // namespace velmora::py

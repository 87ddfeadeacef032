#include "velmora/python/actor_ids.hpp"

#include <string>

#include "velmora/python/pyref.hpp"

namespace velmora::py {

Id parse_id_or_reason(std::string_view text, const char* prefix) {
  auto id = Id::from_str(text);
  if (!id) raise_error(PyExc_ValueError, prefix + id.error());
  return *id;
}

Id parse_id_or_echo(std::string_view text, const char* prefix) {
  auto id = Id::from_str(text);
  if (!id) raise_error(PyExc_ValueError, prefix + std::string(text));
  return *id;
}

}  // namespace velmora::py

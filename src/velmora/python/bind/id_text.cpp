#include "velmora/python/bind/id_text.hpp"

#include <string>

#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

Id parse_id(std::string_view text, IdWording wording) {
  auto id = Id::from_str(text);
  if (!id) raise_error(PyExc_ValueError, wording.prefix + (wording.echoes_text ? std::string(text) : id.error()));
  return *id;
}

}  // namespace velmora::py

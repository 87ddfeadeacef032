#include "velmora/python/bind/inherited.hpp"

#include <string>

#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

void refuse_if_inherited(const ProcessMark& made_in, std::string_view class_name) {
  if (!made_in.inherited()) return;
  raise_error(PyExc_RuntimeError, "this " + std::string(class_name) +
                                      " belongs to the process that created it: a forked child must create its own");
}

}  // namespace velmora::py

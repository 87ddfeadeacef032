#pragma once
// Python objects whose native state is one process's own: an actor's queue, store and listener, a
// client's caller id and pooled connections. A forked child inherits a copy of such an object, but
// the threads, waiters and sockets behind it are its parent's, and acting on the copy would act for
// the parent: hand out calls the parent acknowledged, or send under the parent's identity. Such an
// object records where it was made (a ProcessMark member `made_in`), and each method that reaches
// that state refuses in a forked child first:
//
//   refuse_if_inherited(self);  // RuntimeError "this ClientRuntime belongs to the process that
//                               // created it: a forked child must create its own"
//
// Reads of what was fixed at construction (an id, an address) answer in any process.
#include <string_view>

#include "velmora/core/process.hpp"

namespace velmora::py {

// Raises the RuntimeError above, naming `class_name`, when `made_in` is another process's (throws
// ErrorAlreadySet).
void refuse_if_inherited(const ProcessMark& made_in, std::string_view class_name);

// For a Python class's native type T, whose kName is the class's name.
template <class T>
void refuse_if_inherited(const T& self) {
  refuse_if_inherited(self.made_in, T::kName);
}

}  // namespace velmora::py

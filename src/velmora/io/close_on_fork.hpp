#pragma once
// Descriptors a forked child must not keep. A child starts with copies of all its parent's
// descriptors, and close-on-exec only helps a child that execs: a listening socket copied into a
// child that goes on running Python stays open for as long as the child lives, so once the parent
// closes its own, connections still land in the backlog, where nobody accepts them, instead of
// being refused. Such descriptors are marked here, and every child forked afterwards closes its
// copies as it starts, before any code of its own runs:
//
//   set_close_on_fork(fd);                              // once it is open
//   close_unmarked(fd, [&] { acceptor.close(ignored); });  // instead of closing it directly
//
// Closing its copy is all a child does: the parent's descriptor, and its registration with the
// parent's epoll instance (which the child shares), are untouched. A child must never close an
// inherited object by other means, since that would deregister it from that shared instance.
#include <functional>

namespace velmora {

// Every process forked from now on closes its copy of `fd` as it starts.
void set_close_on_fork(int fd);

// Unmarks `fd` and runs `close_it`, which closes it, with no fork in between: a child forked
// between the two steps would otherwise keep the descriptor, or close whatever the number has been
// given to since.
void close_unmarked(int fd, const std::function<void()>& close_it);

}  // namespace velmora

#pragma once
// Descriptors a forked child must not keep. A child starts with copies of all its parent's
// descriptors, and close-on-exec only helps a child that execs: a socket copied into a child that
// goes on running Python stays open for as long as the child lives. A listening socket then keeps
// taking connections into a backlog nobody serves once the parent has closed its own, and a
// connection's peer never sees it close when the parent dies. Such descriptors are marked here, and
// every child closes its copies of the marked ones as it starts, before any code of its own runs:
//
//   const int fd = open_marked([&] { return ::socket(...); });   // made and marked in one step
//   close_marked(fd);                                             // instead of ::close(fd)
//   close_unmarked(fd, [&] { socket.close(ignored); });           // closing it through another owner
//
// Making a descriptor and marking it are one step as far as a fork can see, and so are unmarking
// and closing it: a child forked in between would otherwise keep the descriptor, or close whatever
// its number has been given to since. Closing its copies is all a child does: the parent's
// descriptors, and their registrations with the parent's epoll instance (which the child shares),
// are untouched. A child must never close an inherited object by other means, since that would
// deregister it from that shared instance while the copy is still open.
#include <functional>

namespace velmora {

// Runs `open`, which returns a new descriptor or -1 with errno set, and marks what it returns, with
// no fork in between. Returns what `open` returned; -1 with errno ENOMEM (the descriptor closed
// again) when there is no memory to mark it.
int open_marked(const std::function<int()>& open);

// When `fd` is marked in this process: unmarks it and runs `close_it`, which closes it, with no fork
// in between, and returns true. Otherwise does nothing and returns false. Only an owner made in this
// process may call it (see ProcessBound): in a forked child an inherited owner's copy was closed as
// the child started, and its number may since have gone to a descriptor of the child's own, marked
// in turn, which this would close.
bool close_unmarked(int fd, const std::function<void()>& close_it);

// close_unmarked with ::close.
void close_marked(int fd);

}  // namespace velmora

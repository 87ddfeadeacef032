#include "velmora/python/bind/seconds.hpp"

#include "velmora/python/bind/extract.hpp"
#include "velmora/python/bind/pyref.hpp"

namespace velmora::py {

Duration duration_from_seconds(double seconds) {
  auto duration = Duration::from_secs_f64(seconds);
  if (!duration) raise_error(PyExc_ValueError, duration.error());
  return *duration;
}

Duration as_duration(Arg arg) { return duration_from_seconds(as_f64(arg)); }

Instant deadline_after_checked(Duration timeout) {
  auto deadline = deadline_after(timeout);
  if (!deadline) raise_error(PyExc_ValueError, kInstantOverflow);
  return *deadline;
}

}  // namespace velmora::py

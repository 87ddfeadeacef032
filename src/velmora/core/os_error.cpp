#include "velmora/core/os_error.hpp"

#include <cstring>

namespace velmora {

std::string os_error_text(int code) {
  // strerror may write an unknown code's text into one buffer shared by all threads; the GNU
  // strerror_r gives the same text, either from its table or written into ours.
  char buffer[128];
  const char* description = strerror_r(code, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora

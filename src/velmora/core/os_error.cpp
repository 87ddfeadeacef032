#include "velmora/core/os_error.hpp"

#include <cstring>

namespace velmora {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace velmora

#pragma once
#include <string>

namespace velmora {

// The form every operating-system failure takes in our texts: "{description} (os error {number})".
std::string os_error_text(int code);

}  // namespace velmora

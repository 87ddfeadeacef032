#pragma once
// The one way a remote failure is answered: an Error envelope, no traceback, no frames.
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/core/ids.hpp"
#include "velmora/transport/server/handler.hpp"

namespace velmora {

// 500 "failed to encode error: ..." when the envelope cannot be encoded.
Reply error_reply(TaskId task_id, ErrorKind kind, std::string message);

}  // namespace velmora

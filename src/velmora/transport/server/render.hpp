#pragma once
// Turning a handler's Reply into the HTTP response the peer sees.
#include "velmora/transport/http/message.hpp"
#include "velmora/transport/server/handler.hpp"

namespace velmora {


// Status, Content-Type and body only; finish_response adds the rest. A message is sent as its
// encoded prefix followed by its header and frames, shared, not copied. A message that cannot be
// encoded is answered 500 "encode failed: ..." with no Content-Type at all.
ServerResponse render(Reply reply);

}  // namespace velmora

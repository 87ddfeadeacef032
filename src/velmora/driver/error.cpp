#include "velmora/driver/error.hpp"

#include "velmora/core/overloaded.hpp"
#include "velmora/transport/client/error.hpp"

namespace velmora {

ClientError ClientError::from(const TransportError& error) { return transport(error.to_string()); }

std::string ClientError::to_string() const {
  return std::visit(Overloaded{
                        [](const Remote& e) { return e.error.to_string(); },
                        [](const Transport& e) { return "transport failure: " + e.text; },
                        [](const Timeout& e) { return "timed out waiting for result " + e.task_id.to_string(); },
                        [](const UnknownActor& e) { return "no actor registered as " + e.actor_id.to_string(); },
                    },
                    kind);
}

}  // namespace velmora

#pragma once
// How a client operation fails. The texts are what the Python layer raises.
#include <string>
#include <variant>

#include "velmora/core/error.hpp"
#include "velmora/core/ids.hpp"

namespace velmora {

struct TransportError;

struct ClientError {
  // The owner answered with an Error envelope; shown as the remote error's own text.
  struct Remote {
    RemoteError error;
  };
  // The transport failed, or the protocol surprised us: "transport failure: {}".
  struct Transport {
    std::string text;
  };
  // A fetch ran out of time: "timed out waiting for result {}".
  struct Timeout {
    TaskId task_id;
  };
  // "no actor registered as {}".
  struct UnknownActor {
    ActorId actor_id;
  };

  std::variant<Remote, Transport, Timeout, UnknownActor> kind;

  static ClientError from(const TransportError& error);
  static ClientError transport(std::string text) { return {Transport{std::move(text)}}; }

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind);
  }
  std::string to_string() const;
};

}  // namespace velmora

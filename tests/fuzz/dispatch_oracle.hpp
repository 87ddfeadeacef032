#pragma once
// What an actor host must answer, judged from each request and from what it answered before, for
// the dispatch fuzz target. It knows the target's executor: a call whose method is "fail" fails
// with UserException "failed"; any other call's result is its own payload.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/core/framing.hpp"
#include "velmora/core/proto.hpp"
#include "velmora/transport/http/message.hpp"

namespace velmora::fuzz {

inline void require(bool condition, const char* what, const std::string& detail = {}) {
  if (condition) return;
  std::fprintf(stderr, "dispatch invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// A response body is a list of views sent back to back.
inline std::string body_of(const ServerResponse& response) {
  std::string body;
  for (const Bytes& piece : response.body()) body += piece.as_string_view();
  return body;
}

// One request as the server parsed it, and its response.
struct Exchange {
  http::verb method;
  std::string method_text;
  std::string path;
  std::optional<std::string> body;  // the bytes that arrived, for a POST whose body was read whole
  const ServerResponse& response;
};

class ActorOracle {
 public:
  ActorOracle(ActorId actor, Limits limits) : actor_(actor), limits_(limits) {}

  void check(const Exchange& exchange) {
    switch (exchange.method) {
      case http::verb::get: return check_get(exchange);
      case http::verb::post:
        if (!exchange.body) return expect_text_prefix(exchange.response, 400, "failed to read body: ");
        return check_post(exchange, *exchange.body);
      default:
        return expect_text(exchange.response, 405, exchange.method_text + " is not allowed on " + exchange.path);
    }
  }

 private:
  using Payload = std::vector<std::string>;

  // What was admitted under one task id; ids repeat across callers, so a result may be any of them.
  struct Admitted {
    std::vector<Payload> results;
    bool failing = false;
  };

  struct Answer {
    Envelope envelope;
    Payload frames;
  };

  static void expect_text(const ServerResponse& response, unsigned status, const std::string& text) {
    require(response.result_int() == status && response[http::field::content_type] == "text/plain" &&
                body_of(response) == text,
            "a text reply with the expected status and text",
            std::to_string(status) + " " + text + "\ngot " + std::to_string(response.result_int()) + " " +
                body_of(response));
  }

  static void expect_text_prefix(const ServerResponse& response, unsigned status, const std::string& prefix) {
    require(response.result_int() == status && body_of(response).starts_with(prefix),
            "a text reply with the expected status and opening", prefix + "\ngot " + body_of(response));
  }

  // A 200 carrying exactly one framed message whose header is an envelope naming `task`.
  static Answer envelope_answer(const ServerResponse& response, const TaskId& task) {
    require(response.result_int() == 200 && response[http::field::content_type] == "application/x-velmora",
            "an envelope reply is 200 application/x-velmora", body_of(response));
    BytesMut buffer;
    const std::string body = body_of(response);
    buffer.append(body.data(), body.size());
    Decoder decoder;
    auto decoded = decoder.decode(buffer);
    require(decoded.ok() && decoded->has_value() && buffer.empty(), "a reply body is exactly one message");
    auto envelope = Envelope::decode((*decoded)->header.span());
    require(envelope.ok(), "a reply header decodes");
    const TaskId named = std::visit([](const auto& record) { return record.task_id; }, envelope->payload);
    require(named == task, "a reply names the request's task", envelope->debug_string());
    Answer answer{std::move(envelope).value(), {}};
    for (const Bytes& frame : (*decoded)->frames) answer.frames.emplace_back(frame.as_string_view());
    return answer;
  }

  static void expect_error(const Answer& answer, ErrorKind kind) {
    const auto* error = answer.envelope.get_if<RemoteError>();
    require(error && error->kind == kind && answer.frames.empty(), "the expected remote failure",
            answer.envelope.debug_string());
  }

  static void expect_ack(const Answer& answer) {
    require(answer.envelope.is<CallAck>() && answer.frames.empty(), "an acknowledgement",
            answer.envelope.debug_string());
  }

  void check_get(const Exchange& exchange) {
    if (exchange.path != "/health" && exchange.path != "/introspect") {
      return expect_text(exchange.response, 404, "no such path: " + exchange.path);
    }
    const std::string body = body_of(exchange.response);
    require(exchange.response.result_int() == 200 &&
                exchange.response[http::field::content_type] == "application/json" && body.starts_with('{') &&
                body.ends_with('}'),
            "a JSON document", body);
    const bool says_shutting_down = body.find("\"shutting_down\":true") != std::string::npos;
    require(exchange.path != "/health" || says_shutting_down == shut_down_, "health tells whether it shuts down",
            body);
  }

  // The body is judged exactly as a fresh decoder judges the bytes that arrived.
  void check_post(const Exchange& exchange, const std::string& body) {
    BytesMut buffer;
    buffer.append(body.data(), body.size());
    Decoder decoder(limits_);
    auto decoded = decoder.decode(buffer);
    if (!decoded) return expect_text(exchange.response, 400, "malformed velmora message: " + decoded.error().to_string());
    if (!*decoded) return expect_text(exchange.response, 400, "incomplete velmora message");
    const Message& message = **decoded;
    auto envelope = Envelope::decode(message.header.span());
    if (!envelope) return expect_text(exchange.response, 400, "undecodable header: " + envelope.error().to_string());
    check_routed(exchange, *envelope, message);
  }

  void check_routed(const Exchange& exchange, const Envelope& envelope, const Message& message) {
    const TaskId task = std::visit([](const auto& record) { return record.task_id; }, envelope.payload);
    const auto* call = envelope.get_if<Call>();
    const auto* fetch = envelope.get_if<Fetch>();
    if (exchange.path == "/shutdown") {
      expect_ack(envelope_answer(exchange.response, task));
      shut_down_ = true;
    } else if (exchange.path == "/actor/call" && call) {
      check_call(exchange.response, *call, message);
    } else if (exchange.path == "/task/fetch" && fetch) {
      check_fetch(envelope_answer(exchange.response, task), *fetch);
    } else if (exchange.path == "/task/release" && fetch) {
      expect_ack(envelope_answer(exchange.response, task));
    } else {
      expect_text(exchange.response, 404,
                  exchange.path + " does not accept a " + std::string(envelope.variant_name()) + " envelope");
    }
  }

  void check_call(const ServerResponse& response, const Call& call, const Message& message) {
    if (response.result_int() == 429) {
      require(!shut_down_ && call.actor_id == actor_, "only an admissible call is refused as backpressure");
      return expect_text_prefix(response, 429, "actor " + actor_.to_string() + " has ");
    }
    const Answer answer = envelope_answer(response, call.task_id);
    if (shut_down_) return expect_error(answer, ErrorKind::ActorDied);
    if (!(call.actor_id == actor_)) return expect_error(answer, ErrorKind::NotFound);
    expect_ack(answer);
    Admitted& admitted = admitted_[call.task_id];
    if (call.method == "fail") {
      admitted.failing = true;
      return;
    }
    // A call without frames runs with an empty body, which its result then holds.
    Payload payload{""};
    if (!message.frames.empty()) payload.clear();
    for (const Bytes& frame : message.frames) payload.emplace_back(frame.as_string_view());
    admitted.results.push_back(std::move(payload));
  }

  // A result is exactly the payload of a call admitted under its task id: never another's, never cut.
  void check_fetch(const Answer& answer, const Fetch& fetch) {
    const auto known = admitted_.find(fetch.task_id);
    if (answer.envelope.is<ResultHeader>()) {
      require(known != admitted_.end() && !known->second.results.empty(), "a result comes from an admitted call");
      if (fetch.status_only) return require(answer.frames.empty(), "a status-only fetch carries no frames");
      reached_result_of(answer.frames.size());
      const auto& results = known->second.results;
      require(std::find(results.begin(), results.end(), answer.frames) != results.end(),
              "a result holds the payload of its call");
      return;
    }
    if (const auto* error = answer.envelope.get_if<RemoteError>()) {
      if (error->kind == ErrorKind::UserException) {
        require(known != admitted_.end() && known->second.failing && error->message == "failed",
                "a user failure comes from a failing call", error->to_string());
      } else {
        require(error->kind == ErrorKind::ObjectLost || error->kind == ErrorKind::NotFound ||
                    (error->kind == ErrorKind::ActorDied && shut_down_),
                "a fetch fails only as lost, unknown or after shutdown", error->to_string());
      }
      return;
    }
    require(answer.envelope.is<CallAck>(), "a fetch answers a result, a failure or not yet");
  }

  // Coverage alone cannot tell a result of three frames from one of a single frame; a branch per
  // size lets the fuzzer keep the inputs that reach each, so that swapped or lost frames show.
  static void reached_result_of(std::size_t frames) {
    switch (frames) {
      case 0: reached = 0; break;
      case 1: reached = 1; break;
      case 2: reached = 2; break;
      case 3: reached = 3; break;
      case 4: reached = 4; break;
      default: reached = 5; break;
    }
  }

  static inline volatile int reached;

  ActorId actor_;
  Limits limits_;
  std::unordered_map<TaskId, Admitted> admitted_;
  bool shut_down_ = false;
};

}  // namespace velmora::fuzz

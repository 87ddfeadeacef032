#include "velmora/actor/health.hpp"

#include <cstdio>
#include <string_view>

#include "velmora/core/float_format.hpp"

namespace velmora {
namespace {

// A JSON string: quotation mark, reverse solidus and control characters escaped, every other byte
// as it is.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Members in the order they are added, no whitespace anywhere.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObject() { out_ += '}'; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  std::string& member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, key);
    out_ += ':';
    return out_;
  }
  void number(std::string_view key, std::uint64_t value) { member(key) += std::to_string(value); }
  void string(std::string_view key, std::string_view value) { append_json_string(member(key), value); }
  void boolean(std::string_view key, bool value) { member(key) += value ? "true" : "false"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Locale-independent: a comma decimal mark would make the document invalid JSON.
std::string three_decimals(double value) { return format_fixed(value, 3); }

void append_store(std::string& out, const StoreStats& store) {
  JsonObject object(out);
  object.number("pending", store.pending);
  object.number("ready", store.ready);
  object.number("failed", store.failed);
  object.number("bytes", store.bytes);
  object.number("evictions", store.evictions);
  object.number("expirations", store.expirations);
}

void append_stuck_callers(std::string& out, const std::vector<StuckCaller>& stuck_callers) {
  out += '[';
  for (std::size_t i = 0; i < stuck_callers.size(); ++i) {
    if (i) out += ',';
    JsonObject object(out);
    object.string("caller", stuck_callers[i].caller_id.to_string());
    object.number("awaiting_seq", stuck_callers[i].awaiting_seq);
    object.number("buffered", stuck_callers[i].buffered);
  }
  out += ']';
}

}  // namespace

std::string health_document(const ActorId& actor_id, bool shutting_down) {
  std::string out;
  {
    JsonObject object(out);
    object.string("status", "ok");
    object.string("actor", actor_id.to_string());
    object.boolean("shutting_down", shutting_down);
  }
  return out;
}

std::string introspection_document(const ActorId& actor_id, const ActorStats& stats,
                                   const std::vector<StuckCaller>& stuck_callers) {
  std::string out;
  {
    JsonObject object(out);
    object.string("actor", actor_id.to_string());
    object.number("accepted", stats.accepted);
    object.number("completed", stats.completed);
    object.number("failed", stats.failed);
    object.number("rejected_backpressure", stats.rejected_backpressure);
    object.number("rejected_duplicate", stats.rejected_duplicate);
    object.number("reordered", stats.reordered);
    object.number("queued", stats.queued);
    object.number("ready", stats.ready);
    if (stats.inflight) {
      object.string("inflight", *stats.inflight);
    } else {
      object.member("inflight") += "null";
    }
    object.member("inflight_seconds") += three_decimals(stats.inflight_seconds);
    append_store(object.member("store"), stats.store);
    append_stuck_callers(object.member("stuck_callers"), stuck_callers);
  }
  return out;
}

}  // namespace velmora

// The debug form of envelopes, shown inside "unexpected reply" messages.
#include "velmora/core/proto.hpp"
#include "velmora/core/proto_fields.hpp"
#include "velmora/core/text.hpp"

namespace velmora {
namespace {

template <class Kind>
  requires requires(const Kind& k) { k.debug_string(); }
std::string debug_value(const Kind& id) {
  return id.debug_string();
}
std::string debug_value(std::uint64_t n) { return std::to_string(n); }
std::string debug_value(bool b) { return b ? "true" : "false"; }
std::string debug_value(const std::string& s) { return quoted(s); }
std::string debug_value(ErrorKind kind) { return std::string(error_kind_name(kind)); }
std::string debug_value(const std::optional<std::string>& s) { return s ? "Some(" + quoted(*s) + ")" : "None"; }

template <class R>
std::string debug_record(const R& r) {
  std::string out = std::string(proto::Fields<R>::kName) + " { ";
  const char* separator = "";
  proto::for_each_field(r, [&](std::string_view name, const auto& field) {
    out += separator;
    out += name;
    out += ": " + debug_value(field);
    separator = ", ";
  });
  return out + " }";
}

}  // namespace

std::string Envelope::debug_string() const {
  const std::string record = std::visit([](const auto& r) { return debug_record(r); }, payload);
  return std::string(variant_name()) + "(" + record + ")";
}

}  // namespace velmora

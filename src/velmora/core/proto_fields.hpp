#pragma once
// The one description of every envelope record: its name and its fields in wire order, each
// field as a name and a member pointer. The encoder, the decoder and the debug form all walk
// these lists, so a record's layout is stated once. Internal to the envelope code.
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "velmora/core/proto.hpp"

namespace velmora::proto {

template <class R>
struct Fields;

template <>
struct Fields<Id> {
  static constexpr std::string_view kName = "Id";
  template <class F>
  static constexpr void each(F&& visit) {
    visit("hi", &Id::hi);
    visit("lo", &Id::lo);
  }
};

template <>
struct Fields<Call> {
  static constexpr std::string_view kName = "Call";
  template <class F>
  static constexpr void each(F&& visit) {
    visit("task_id", &Call::task_id);
    visit("actor_id", &Call::actor_id);
    visit("caller_id", &Call::caller_id);
    visit("seq", &Call::seq);
    visit("method", &Call::method);
    visit("want_inline", &Call::want_inline);
  }
};

template <>
struct Fields<CallAck> {
  static constexpr std::string_view kName = "CallAck";
  template <class F>
  static constexpr void each(F&& visit) {
    visit("task_id", &CallAck::task_id);
    visit("inline", &CallAck::inline_);
  }
};

template <>
struct Fields<Fetch> {
  static constexpr std::string_view kName = "Fetch";
  template <class F>
  static constexpr void each(F&& visit) {
    visit("task_id", &Fetch::task_id);
    visit("timeout_ms", &Fetch::timeout_ms);
    visit("status_only", &Fetch::status_only);
  }
};

template <>
struct Fields<ResultHeader> {
  static constexpr std::string_view kName = "ResultHeader";
  template <class F>
  static constexpr void each(F&& visit) {
    visit("task_id", &ResultHeader::task_id);
  }
};

template <>
struct Fields<RemoteError> {
  static constexpr std::string_view kName = "RemoteError";
  template <class F>
  static constexpr void each(F&& visit) {
    visit("task_id", &RemoteError::task_id);
    visit("kind", &RemoteError::kind);
    visit("message", &RemoteError::message);
    visit("traceback", &RemoteError::traceback);
  }
};

// Calls visit(name, field) for every field of `record`, in declaration order.
template <class R, class F>
constexpr void for_each_field(R& record, F&& visit) {
  Fields<std::remove_const_t<R>>::each([&](std::string_view name, auto member) { visit(name, record.*member); });
}

template <class R>
constexpr std::size_t field_count() {
  std::size_t n = 0;
  Fields<R>::each([&](std::string_view, auto) { ++n; });
  return n;
}

template <class R>
constexpr std::array<std::string_view, field_count<R>()> field_names() {
  std::array<std::string_view, field_count<R>()> names{};
  std::size_t i = 0;
  Fields<R>::each([&](std::string_view name, auto) { names[i++] = name; });
  return names;
}

}  // namespace velmora::proto

// Envelope::decode on hostile input. Each input is used twice: as raw header bytes, and as the
// recipe for a valid envelope whose encoding is then damaged a little, so that inputs close to
// real headers are explored without a seed corpus. Whatever decodes must encode again and
// decode to the same envelope, with the same bytes, and decode the same with bytes after it;
// what fails says so under the decode prefix; a valid encoding cut short never decodes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmora/core/proto.hpp"
#include "velmora/core/text.hpp"

namespace velmora {
namespace {

[[noreturn]] void fail(const char* what, const Envelope& env) {
  std::fprintf(stderr, "%s: %s\n", what, env.debug_string().c_str());
  std::abort();
}

void check(std::span<const std::uint8_t> header) {
  auto env = Envelope::decode(header);
  if (!env) {
    if (!env.error().to_string().starts_with("failed to decode msgpack header: ")) {
      std::fprintf(stderr, "a decode failure lacks its prefix: %s\n", env.error().to_string().c_str());
      std::abort();
    }
    return;
  }
  std::vector<std::uint8_t> followed(header.begin(), header.end());
  followed.push_back(0xc1);  // never a valid marker: only ignored if it is never read
  auto with_trailer = Envelope::decode(followed);
  if (!with_trailer || !(*with_trailer == *env)) fail("bytes after the envelope change it", *env);
  auto bytes = env->encode();
  if (!bytes) fail("accepted envelope does not encode", *env);
  auto again = Envelope::decode(bytes->span());
  if (!again || !(*again == *env)) fail("re-encoded envelope decodes differently", *env);
  auto bytes_again = again->encode();
  if (!bytes_again || !(*bytes_again == *bytes)) fail("encoding is not stable", *env);
  (void)env->debug_string();
}

Id any_id(FuzzedDataProvider& in) { return {in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>()}; }
std::string any_text(FuzzedDataProvider& in) { return lossy_utf8(in.ConsumeRandomLengthString(300)); }

Envelope any_envelope(FuzzedDataProvider& in) {
  const TaskId task{any_id(in)};
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return {Call{task, ActorId{any_id(in)}, CallerId{any_id(in)}, in.ConsumeIntegral<std::uint64_t>(), any_text(in),
                   in.ConsumeBool()}};
    case 1: return {CallAck{task, in.ConsumeBool()}};
    case 2: return {Fetch{task, in.ConsumeIntegral<std::uint64_t>(), in.ConsumeBool()}};
    case 3: return {ResultHeader{task}};
    default: {
      const auto kind = static_cast<ErrorKind>(in.ConsumeIntegralInRange<std::size_t>(0, kErrorKindNames.size() - 1));
      std::optional<std::string> traceback;
      if (in.ConsumeBool()) traceback = any_text(in);
      return {RemoteError{task, kind, any_text(in), std::move(traceback)}};
    }
  }
}

// A few byte-level edits: overwrite, insert, erase or cut.
void damage(std::string& bytes, FuzzedDataProvider& in) {
  const int edits = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
    const char b = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: bytes[at] = b; break;
      case 1: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), b); break;
      case 2: bytes.erase(at, 1); break;
      default: bytes.resize(at); break;
    }
  }
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  check({data, size});

  FuzzedDataProvider in(data, size);
  const Envelope original = any_envelope(in);
  auto encoded = original.encode();
  if (!encoded) fail("valid envelope does not encode", original);
  auto decoded = Envelope::decode(encoded->span());
  if (!decoded || !(*decoded == original)) fail("valid envelope does not round-trip", original);
  std::string bytes(encoded->as_string_view());
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
  if (Envelope::decode(encoded->span().first(cut))) fail("a valid envelope cut short decodes", original);
  damage(bytes, in);
  check({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return 0;
}

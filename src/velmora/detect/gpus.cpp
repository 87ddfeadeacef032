#include "velmora/detect/gpus.hpp"

#include <cstdlib>
#include <string>

#include "velmora/detect/command.hpp"
#include "velmora/detect/text.hpp"

namespace velmora {
namespace {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto value = parse_unsigned(text, UINT32_MAX);
  return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> visible_devices(std::string_view value) {
  if (trim_white_space(value).empty()) return std::vector<std::uint32_t>{};
  const auto pieces = split(value, ',');
  for (const std::string_view piece : pieces) {
    if (!parse_u32(trim_white_space(piece))) return std::nullopt;
  }
  std::vector<std::uint32_t> ids(pieces.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>(i);
  return ids;
}

std::vector<std::uint32_t> listed_gpus(std::string_view output) {
  std::vector<std::uint32_t> ids;
  for (const std::string_view line : split(output, '\n')) {
    if (const auto id = parse_u32(trim_white_space(line))) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::uint32_t> detect_gpus() {
  if (const char* value = std::getenv("CUDA_VISIBLE_DEVICES")) {
    if (auto ids = visible_devices(value)) return *std::move(ids);
  }
  const auto output = run_captured({"nvidia-smi", "--query-gpu=index", "--format=csv,noheader"});
  return output ? listed_gpus(*output) : std::vector<std::uint32_t>{};
}

}  // namespace velmora

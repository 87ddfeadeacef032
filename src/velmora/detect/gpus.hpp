#pragma once
// GPU discovery without linking any GPU library: CUDA_VISIBLE_DEVICES when it settles the answer,
// else the ids that "nvidia-smi" lists.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// The visible devices as the process will number them (0 to n-1 for n listed devices, [] for a
// blank value), or none when some listed piece is not an unsigned 32-bit decimal, which leaves the
// answer to "nvidia-smi".
std::optional<std::vector<std::uint32_t>> visible_devices(std::string_view value);

// The ids of "nvidia-smi --query-gpu=index --format=csv,noheader" output, one per line that holds
// an unsigned 32-bit decimal, in output order; every other line is skipped.
std::vector<std::uint32_t> listed_gpus(std::string_view output);

// Every failure, including a missing or failing "nvidia-smi", gives an empty list.
std::vector<std::uint32_t> detect_gpus();

}  // namespace velmora

#pragma once
// Reading the small texts that detection gets from the kernel, the environment and commands.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// Every piece between separators, empty ones included: "a,,b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator);

// Without the Unicode white space at either end. Bytes that are not UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text);

// ASCII digits with an optional leading "+", at most `max`; none for anything else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace velmora

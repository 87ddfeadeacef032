#pragma once
// Small text helpers for messages that show user-supplied strings.
#include <string>
#include <string_view>

namespace velmora {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes);

// The text in double quotes with a backslash before '"' and '\\', and control characters as
// escapes (\n, \r, \t, \0, otherwise \u{hex}); bytes that are not UTF-8 show as \x hex pairs.
std::string quoted(std::string_view text);

}  // namespace velmora

namespace velmora {

// The bytes as UTF-8 text, each invalid sequence replaced by one U+FFFD: a byte that cannot start a
// sequence, or the longest start of a sequence that breaks off before it is whole.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velmora

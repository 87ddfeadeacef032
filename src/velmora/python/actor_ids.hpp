#pragma once
// Ids given as text by Python callers, refused with ValueError. Two wordings exist: some callables
// echo the text they were given ("invalid task id: xyz"), others the parser's reason ("invalid task
// id: expected 32 hex characters").
#include <string_view>

#include "velmora/core/ids.hpp"

namespace velmora::py {

// ValueError "{prefix}{the parser's reason}".
Id parse_id_or_reason(std::string_view text, const char* prefix);
// ValueError "{prefix}{text}".
Id parse_id_or_echo(std::string_view text, const char* prefix);

inline constexpr const char* kInvalidTaskId = "invalid task id: ";
inline constexpr const char* kInvalidActorId = "invalid actor id: ";

}  // namespace velmora::py

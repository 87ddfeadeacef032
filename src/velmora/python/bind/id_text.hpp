#pragma once
// Ids given as text by Python callers, refused with ValueError "{prefix}{detail}". Callables word
// the refusal in one of two ways, each fixed per callable: some show the parser's reason ("invalid
// actor id: expected 32 hex characters"), others echo the text they were given ("invalid task id:
// xyz"). The wordings below are every one in use.
#include <string_view>

#include "velmora/core/ids.hpp"

namespace velmora::py {

struct IdWording {
  const char* prefix;
  bool echoes_text;  // the detail is the text given rather than the parser's reason
};

inline constexpr IdWording kIdWithReason{"invalid id: ", false};
inline constexpr IdWording kActorIdWithReason{"invalid actor id: ", false};
inline constexpr IdWording kNodeIdWithReason{"invalid node id: ", false};
inline constexpr IdWording kTaskIdWithReason{"invalid task id: ", false};
inline constexpr IdWording kActorIdEchoed{"invalid actor id: ", true};
inline constexpr IdWording kTaskIdEchoed{"invalid task id: ", true};

// Exactly 32 hex digits of either case; anything else raises ValueError (throws ErrorAlreadySet).
Id parse_id(std::string_view text, IdWording wording);

}  // namespace velmora::py

#pragma once
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Runs `argv[0]`, found on the search path, with `argv` as its arguments and no shell in between.
// Its standard input is empty; standard output is captured and standard error read and dropped.
// Waits for it however long it takes. Gives the output only when the command started and exited
// with status 0.
std::optional<std::string> run_captured(const std::vector<std::string>& argv);

}  // namespace velmora

#pragma once

namespace velmora {

// Lambdas joined into one visitor for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 (the fuzz build) does not deduce aggregate template arguments on its own.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace velmora

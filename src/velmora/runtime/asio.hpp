#pragma once
// The one way runtime code includes Asio. Boost 1.74's awaitable.hpp uses std::exchange without
// including <utility>, which GCC 12 no longer pulls in transitively.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora {
namespace asio = boost::asio;
template <class T = void>
using awaitable = boost::asio::awaitable<T>;
using boost::asio::use_awaitable;
}  // namespace velmora

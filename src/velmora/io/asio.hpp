#pragma once
// The one way runtime code includes Asio. Boost 1.74's awaitable.hpp uses std::exchange without
// including <utility>, which GCC 12 no longer pulls in transitively.
#include <utility>

// Boost 1.74 recognises C++20 coroutines on GCC only; clang (the fuzzing build) has them as well.
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif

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

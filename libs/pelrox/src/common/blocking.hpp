#pragma once
// Runs a job on the blocking pool and resumes the caller on its own executor with the result.
// Used instead of core::on_blocking: with g++ 12 that helper's capturing lambda, a temporary inside
// its co_await, is destroyed twice, which frees a captured string twice.
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <optional>
#include <type_traits>

#include "core/async.hpp"

namespace pelrox::detail {

template <class F>
core::Task<std::invoke_result_t<F>> run_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  std::optional<R> result;
  std::exception_ptr error;
  F* job = &fn;
  co_await boost::asio::async_initiate<decltype(core::use_task), void()>(
      [job, &result, &error](auto handler) {
        boost::asio::post(core::blocking_pool(), [job, &result, &error, h = std::move(handler)]() mutable {
          try {
            result.emplace((*job)());
          } catch (...) {
            error = std::current_exception();
          }
          core::resumer(std::move(h))();
        });
      },
      core::use_task);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

}  // namespace pelrox::detail

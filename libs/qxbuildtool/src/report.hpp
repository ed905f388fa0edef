#pragma once
// Sends one file's events to the optional callback under the file's item name.
#include <string>
#include <utility>

#include "core/uuid.hpp"
#include "qxbuildtool/validation.hpp"

namespace qxbuildtool::detail {

struct Reporter {
  ValidationCallback callback;
  core::Uuid build;
  std::string item;

  void operator()(ValidationEvent event) const {
    if (callback) (*callback)(build, item, std::move(event));
  }
};

}  // namespace qxbuildtool::detail

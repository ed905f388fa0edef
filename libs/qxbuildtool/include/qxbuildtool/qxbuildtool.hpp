#pragma once
// The game-build library as a whole.
#include "qxbuildtool/build.hpp"
#include "qxbuildtool/job_records.hpp"
#include "qxbuildtool/limits.hpp"
#include "qxbuildtool/manifest.hpp"
#include "qxbuildtool/names.hpp"
#include "qxbuildtool/validation.hpp"

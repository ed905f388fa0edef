#pragma once
// What the cache jobs tell the front-end: the payloads of the `cache_progress` and
// `game_files_done` events, written compact.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json_record.hpp"
#include "core/uuid.hpp"

namespace qxbuildtool {

// The latest state of one examined file.
struct CacheProgressItem {
  std::uint64_t item_size = 0;  // the byte count of the report; a passed file's size
  bool corrupt = false;         // failed its check
  bool missing = false;         // failed because it is missing (corrupt is then true too)
  bool operator==(const CacheProgressItem&) const = default;
};

struct CacheProgress {
  core::Uuid uuid;
  bool offline = false;  // the offline cache (true) or the game cache (false)
  std::map<std::string, CacheProgressItem> items;  // by item path; `{}` before any report
  bool done = false;     // the job's last emission
  bool operator==(const CacheProgress&) const = default;
};

struct GameFilesDone {
  core::Uuid uuid;
  bool ok = false;                   // exactly when error is null
  std::optional<std::string> error;  // written as null on success, never left out
  bool operator==(const GameFilesDone&) const = default;
};

// The end of a game-files job from its outcome: ok and error always agree.
GameFilesDone game_files_done(const core::Uuid& uuid, const core::Status& outcome);

std::string cache_progress_to_json(const CacheProgress& progress);
std::string game_files_done_to_json(const GameFilesDone& done);

}  // namespace qxbuildtool

template <>
struct core::json::Codec<qxbuildtool::CacheProgressItem> : core::json::RecordCodec<qxbuildtool::CacheProgressItem> {
  static const Record<qxbuildtool::CacheProgressItem>& record();
};
template <>
struct core::json::Codec<qxbuildtool::CacheProgress> : core::json::RecordCodec<qxbuildtool::CacheProgress> {
  static const Record<qxbuildtool::CacheProgress>& record();
};
template <>
struct core::json::Codec<qxbuildtool::GameFilesDone> : core::json::RecordCodec<qxbuildtool::GameFilesDone> {
  static const Record<qxbuildtool::GameFilesDone>& record();
};

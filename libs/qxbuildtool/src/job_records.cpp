/*
 * Turns three plain records into JSON: each codec ties keys to members, the functions at the end
 * write compact text through them, and game_files_done fills one record from a Status.
 */
#include "qxbuildtool/job_records.hpp"

namespace json = core::json;

const json::Record<qxbuildtool::CacheProgressItem>& json::Codec<qxbuildtool::CacheProgressItem>::record() {
  using qxbuildtool::CacheProgressItem;
  // Built on the first call, once even if several threads arrive together, and kept for the run,
  // so the returned reference stays valid.
  static const auto r = Record<CacheProgressItem>("CacheProgressItem")
                            .required("item_size", &CacheProgressItem::item_size)
                            .required("corrupt", &CacheProgressItem::corrupt)
                            .required("missing", &CacheProgressItem::missing);
  return r;
}

const json::Record<qxbuildtool::CacheProgress>& json::Codec<qxbuildtool::CacheProgress>::record() {
  using qxbuildtool::CacheProgress;
  // The strings are the JSON keys: renaming a member leaves the output as it is, while changing a
  // string changes it for whoever reads it.
  static const auto r = Record<CacheProgress>("CacheProgress")
                            .required("uuid", &CacheProgress::uuid)
                            .required("offline", &CacheProgress::offline)
                            .required("items", &CacheProgress::items)
                            .required("done", &CacheProgress::done);
  return r;
}

const json::Record<qxbuildtool::GameFilesDone>& json::Codec<qxbuildtool::GameFilesDone>::record() {
  using qxbuildtool::GameFilesDone;
  static const auto r = Record<GameFilesDone>("GameFilesDone")
                            .required("uuid", &GameFilesDone::uuid)
                            .required("ok", &GameFilesDone::ok)
                            .required("error", &GameFilesDone::error);
  return r;
}

namespace qxbuildtool {

GameFilesDone game_files_done(const core::Uuid& uuid, const core::Status& outcome) {
  GameFilesDone done;
  done.uuid = uuid;
  done.ok = outcome.has_value();
  // Set only on failure; after a success error keeps its default value.
  if (!outcome) done.error = outcome.error().message;
  return done;
}

std::string cache_progress_to_json(const CacheProgress& progress) { return json::to_compact(progress); }

std::string game_files_done_to_json(const GameFilesDone& done) { return json::to_compact(done); }

}  // namespace qxbuildtool

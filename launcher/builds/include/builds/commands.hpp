#pragma once
// The front-end's version and cache commands. Each runs as a task, writes one debug record with
// its name (target gravlin), and replies compact JSON or the text the front-end shows. Cache jobs
// report only through events: `cache_progress` every 250 ms while they run (the last one with
// `done` set), an error `alert` when the library's work fails, and for the game-files job one
// `game_files_done`.
#include <optional>
#include <string>

#include "builds/cache_jobs.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"

namespace builds {

using CommandReply = core::Result<std::string>;

// Starts a check of the version's offline (compressed) or game (unpacked) cache; null once
// started. "Version not found", "Cache operation in progress".
core::Task<CommandReply> validate_cache(Host host, core::Uuid version, bool offline);

// Starts filling the version's offline folder (repair: checking it and fetching what fails),
// serialised with every other download; null once started. "Not implemented" for the game cache,
// "Version not found", "Cache directory not empty" (without repair), "Cache operation in progress",
// or the system's text when the folder can't be made or read.
core::Task<CommandReply> download_cache(Host host, core::Uuid version, bool offline, bool repair);

// true when the version's offline folder is ready for it; false when a preparation (or another
// offline job) of the version runs, started now or before. "Version not found", or the text of the
// folder work.
core::Task<CommandReply> prepare_game_files(Host host, core::Uuid version);

// A manifest from an http(s) URL or a file path, stored and registered; replies its name (or its
// identifier text). "Invalid manifest", "Version already imported".
core::Task<CommandReply> import_version(Host host, std::string uri);

// A new build from a name, an asset URL and an optional main-file URL, stored and registered.
core::Task<CommandReply> add_version_manual(Host host, std::string name, std::string asset_url,
                                            std::optional<std::string> main_url);

// Forgets the build: its manifest file, its registry entry, and with delete_caches both its cache
// folders. "Version not found", "Version file not found: {path}", "Cache operation in progress"
// (with delete_caches, while a job or a game uses the build).
core::Task<CommandReply> remove_version(Host host, core::Uuid version, bool delete_caches);

// Removes one cache folder of the build. "Version not found", "Cache operation in progress", or
// the system's text (a missing folder included).
core::Task<CommandReply> delete_cache(Host host, core::Uuid version, bool offline);

// Opens one cache folder of the build in the file manager. "Version not found", "Cache directory
// does not exist", or the opener's text.
core::Task<CommandReply> open_folder_for_version(Host host, core::Uuid version, bool offline);

}  // namespace builds

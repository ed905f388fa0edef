/*
 * Turns a command name and JSON arguments into one call and one reply, which is either JSON text
 * or an error. dispatch_command looks the name up in a fixed table. A main command runs and
 * replies before dispatch_command returns; a task command is spawned in tasks_, where run_task
 * parses the arguments, the command's wrapper reads its keys and awaits the subsystem's body, and
 * reply_when_done delivers the outcome or the text of an exception. The wrappers keep no state of
 * their own and reach the launcher through the AppHandle, which has to outlive the running tasks.
 */
#include "shell/dispatcher.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "api/commands.hpp"
#include "builds/commands.hpp"
#include "core/file_write.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "diagnostics/log_package.hpp"
#include "launch/prepare.hpp"
#include "launch/reshade.hpp"
#include "launch/session.hpp"
#include "shell/qxrunner_version.hpp"
#include "shell/tervane_info.hpp"
#include "state/paths.hpp"
#include "state/profile_commands.hpp"
#include "state/server_commands.hpp"
#include "state/settings_commands.hpp"
#include "state/state_commands.hpp"
#include "update/check.hpp"

namespace shell {
namespace {

using core::Task;

// Declares var as the result of reading one argument and leaves the enclosing coroutine with its
// error if the read failed; after it, the value is *var. It expands to several statements with a
// co_return, so it belongs at block level in a coroutine whose reply can hold an error, not under
// an if without braces.
#define ARG(var, expr)                                 \
  auto var = (expr);                                   \
  if (!var) co_return std::unexpected(var.error());

constinit core::log::Target kGravlinLog{"gravlin"};

// A reply is JSON text, so a command with nothing to tell answers the literal null and not an
// empty string.
Reply null_reply() { return std::string("null"); }

// Short commands: on the main thread, no arguments, one debug record with the name each.

Reply quit_app(AppHandle& app) {
  kGravlinLog->debug("quit_app");
  app.request_exit(0);
  return null_reply();
}

Reply restart_app(AppHandle& app) {
  kGravlinLog->debug("restart_app");
  app.request_restart();
  return null_reply();
}

Reply open_reshade_folder(AppHandle& app) {
  kGravlinLog->debug("open_reshade_folder");
  // The ReShade status names the launcher's own ReShade folder.
  const auto& dir = app.paths().reshade_dir;
  std::error_code ec;
  // The folder may not exist before its first use. One that is already there is no error, and with
  // ec a failure comes back as a code, whose system text becomes the reply, instead of an
  // exception.
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  if (auto opened = app.open_path(dir); !opened) return std::unexpected(opened.error());
  return null_reply();
}

// Decided when the launcher is compiled: a build without _WIN32 answers "linux".
Reply get_platform(AppHandle&) {
  kGravlinLog->debug("get_platform");
#ifdef _WIN32
  return json_string("windows");
#else
  return json_string("linux");
#endif
}

Reply get_qxrunner_version(AppHandle&) {
  kGravlinLog->debug("get_qxrunner_version");
  // Uses the default GitQuery: git from the search path, the current folder and 3000 ms. A failed
  // query still makes a successful reply, holding "unknown".
  return json_string(qxrunner_version());
}

Reply get_webplayer_dll_version(AppHandle&) {
  kGravlinLog->debug("get_webplayer_dll_version");
  return json_string("unknown");
}

Reply is_debug_mode(AppHandle&) {
  kGravlinLog->debug("is_debug_mode");
  // A bare JSON boolean; with quotes the page would get a non-empty string, which counts as true
  // in JavaScript.
  return std::string("false");
}

Reply get_tervane_info(AppHandle&) {
  kGravlinLog->debug("get_tervane_info");
  const TervaneInfo info = tervane_info();
  // The keys are spelled out by hand, so renaming a field of TervaneInfo doesn't change what the
  // pages receive.
  core::json::Writer w;
  w.begin_object();
  w.key("official_server_uuid");
  w.write_string(info.official_server_uuid);
  w.key("official_build_uuid");
  w.write_string(info.official_build_uuid);
  w.key("website_url");
  w.write_string(info.website_url);
  w.end_object();
  return w.take();
}

// Writes no record here, because should_use_custom_titlebar logs the command's name itself.
Reply should_use_custom_titlebar_command(AppHandle&) {
  return should_use_custom_titlebar() ? std::string("true") : std::string("false");
}

// The ReShade status and the preset copy belong to the game-launch subsystem.
Reply get_reshade_status(AppHandle& app) {
  return launch::reshade::get_reshade_status_command(launch::reshade::Folders::from(app.paths()));
}

Reply reset_reshade_preset(AppHandle& app) {
  if (auto r = launch::reshade::reset_reshade_preset_command(launch::reshade::Folders::from(app.paths())); !r)
    return std::unexpected(r.error());
  return null_reply();
}

// Task commands: each reads its keys in the order of its row, then runs its subsystem's body.

// The log package and the update check: bodies in their modules.

Task<Reply> create_log_package(AppHandle& app, CommandArgs) {
  const state::AppStatics& paths = app.paths();
  diagnostics::LogSources sources{paths.app_data_dir, paths.launcher_logs_dir, paths.log_packages_dir,
                                  paths.unity_logs_dir};
  // Refers to the app rather than copying it, so the app must stay alive for as long as the
  // awaited work may call reveal.
  diagnostics::RevealFn reveal = [&app](const std::filesystem::path& p) { return app.reveal_item(p); };
  auto shown = co_await diagnostics::create_log_package(std::move(sources), std::move(reveal));
  if (!shown) co_return std::unexpected(shown.error());
  // There are two layers: shown is the result and *shown an optional text. Success without a text
  // replies null; with one, **shown goes out as a JSON string.
  co_return *shown ? json_string(**shown) : null_reply();
}

// Commands come only from the window "main", so its table holds what the check registers.
Task<Reply> check_for_update(AppHandle& app, CommandArgs) {
  update::CheckInputs in;
  in.state = &app.state();
  in.running_version = app.paths().version;
  in.website_url = tervane_info().website_url;
  // The page later hands the registered update's id back to "updater|download", which works on the
  // calling window's table. It must be the same table as this one, or the id would lead nowhere.
  in.resources = &app.window_resources("main");
  auto info = co_await update::check_for_update(std::move(in));
  if (!info) co_return std::unexpected(info.error());
  co_return update::update_info_json(*info);
}

// The state commands: bodies in the state module, replies written here.

Task<Reply> reload_state(AppHandle& app, CommandArgs) {
  auto first_run = co_await state::reload_state(app.state(), app, app.paths());
  if (!first_run) co_return std::unexpected(first_run.error());
  // The first star opens the result, already checked for failure; the flag inside picks the JSON
  // boolean.
  co_return std::string(*first_run ? "true" : "false");
}

Task<Reply> get_running_games(AppHandle& app, CommandArgs) {
  // Decimal digits are valid JSON as they stand, so the count needs no quoting.
  co_return std::to_string(co_await state::get_running_games(app.state()));
}

Task<Reply> take_pending_activations(AppHandle& app, CommandArgs) {
  co_return state::activations_to_json(co_await state::take_pending_activations(app.state()));
}

Task<Reply> get_versions(AppHandle& app, CommandArgs) {
  co_return state::version_list_to_json(co_await state::get_versions(app.state()));
}

Task<Reply> import_from_halvestclient(AppHandle& app, CommandArgs) {
  auto counts = co_await state::import_from_halvestclient(app.state(), app.paths());
  if (!counts) co_return std::unexpected(counts.error());
  co_return state::import_counts_to_json(*counts);
}

// Settings, servers and launch profiles: bodies in the state module too.

Task<Reply> get_config(AppHandle& app, CommandArgs) { co_return co_await state::get_config(app.state()); }

Task<Reply> update_config(AppHandle& app, CommandArgs a) {
  const state::AppStatics& paths = app.paths();
  // The lambda may capture by reference because read is a plain call: config is complete before
  // the coroutine first suspends. paths goes into the conversion as well as into the update that
  // follows.
  ARG(config, a.read("config", [&](core::json::ValueRef v) { return state::config_from_json_value(v, paths); }));
  co_return co_await state::update_config(app.state(), paths, std::move(*config));
}

Task<Reply> reset_launcher_config(AppHandle& app, CommandArgs) {
  co_return co_await state::reset_launcher_config(app.state(), app.paths());
}

Task<Reply> reset_game_config(AppHandle& app, CommandArgs) {
  co_return co_await state::reset_game_config(app.state(), app.paths());
}

Task<Reply> get_servers(AppHandle& app, CommandArgs) { co_return co_await state::get_servers(app.state()); }

Task<Reply> add_server(AppHandle& app, CommandArgs a) {
  ARG(details, a.get<state::NewServerDetails>("details"));
  co_return co_await state::add_server(app.state(), app.paths(), std::move(*details));
}

Task<Reply> update_server(AppHandle& app, CommandArgs a) {
  // Argument keys keep the pages' spelling, here serverEntry, while command names are in snake
  // case. Changing either one breaks the callers.
  ARG(entry, a.get<state::FlatServer>("serverEntry"));
  co_return co_await state::update_server(app.state(), app.paths(), std::move(*entry));
}

Task<Reply> reorder_servers(AppHandle& app, CommandArgs a) {
  ARG(order, a.uuid_list("order"));
  co_return co_await state::reorder_servers(app.state(), app.paths(), std::move(*order));
}

Task<Reply> delete_server(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  co_return co_await state::delete_server(app.state(), app.paths(), *uuid);
}

Task<Reply> get_launch_profiles(AppHandle& app, CommandArgs) {
  co_return co_await state::get_launch_profiles(app.state());
}

Task<Reply> add_launch_profile(AppHandle& app, CommandArgs a) {
  // Keys are checked in this order, so if both are missing the error names only "name".
  ARG(name, a.text("name"));
  ARG(command, a.text("command"));
  co_return co_await state::add_launch_profile(app.state(), app.paths(), std::move(*name), std::move(*command));
}

Task<Reply> update_launch_profile(AppHandle& app, CommandArgs a) {
  ARG(profile, a.get<state::LaunchProfile>("profile"));
  co_return co_await state::update_launch_profile(app.state(), app.paths(), std::move(*profile));
}

Task<Reply> delete_launch_profile(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  co_return co_await state::delete_launch_profile(app.state(), app.paths(), *uuid);
}

Task<Reply> get_launch_profile_instructions(AppHandle&, CommandArgs) {
  co_return co_await state::get_launch_profile_instructions();
}

// The game-server API commands: bodies in the API module, which replies the JSON itself.

Task<Reply> get_info_for_server(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  co_return co_await api::get_info_for_server(app.state(), *uuid);
}

Task<Reply> get_announcements_for_server(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  co_return co_await api::get_announcements_for_server(app.state(), *uuid);
}

Task<Reply> get_versions_for_server(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  co_return co_await api::get_versions_for_server(app.state(), state::app_statics(), *uuid);
}

Task<Reply> get_player_count_for_server(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  co_return co_await api::get_player_count_for_server(app.state(), *uuid);
}

Task<Reply> do_register(AppHandle& app, CommandArgs a) {
  // All four reads come before the call, so one bad argument ends the command and the API module
  // is never called with part of the fields.
  ARG(server, a.uuid("serverUuid"));
  ARG(username, a.text("username"));
  ARG(password, a.text("password"));
  ARG(email, a.text("email"));
  // The last three arguments are all texts, so a swapped pair would still compile; keep the order
  // username, password, email.
  co_return co_await api::do_register(app.state(), *server, std::move(*username), std::move(*password),
                                      std::move(*email));
}

Task<Reply> do_login(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  ARG(username, a.text("username"));
  ARG(password, a.text("password"));
  ARG(remember, a.flag("remember"));
  co_return co_await api::do_login(app.state(), state::app_statics(), *server, std::move(*username),
                                   std::move(*password), *remember);
}

Task<Reply> do_logout(AppHandle& app, CommandArgs a) {
  // ARG strips only the outer result. What optional_uuid holds inside is passed on as it is, for
  // the API module to interpret.
  ARG(server, a.optional_uuid("serverUuid"));
  co_return co_await api::do_logout(app.state(), state::app_statics(), *server);
}

Task<Reply> get_session(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  co_return co_await api::get_session(app.state(), *server);
}

Task<Reply> get_account_info(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  ARG(token, a.text("sessionToken"));
  co_return co_await api::get_account_info(app.state(), *server, std::move(*token));
}

Task<Reply> send_otp(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  ARG(email, a.text("email"));
  co_return co_await api::send_otp(app.state(), *server, std::move(*email));
}

Task<Reply> update_email(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  ARG(email, a.text("newEmail"));
  ARG(token, a.text("sessionToken"));
  co_return co_await api::update_email(app.state(), *server, std::move(*email), std::move(*token));
}

Task<Reply> update_password(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  // The page's newPassword and sessionToken are both read as text, so nothing but their order in
  // the call below tells them apart.
  ARG(password, a.text("newPassword"));
  ARG(token, a.text("sessionToken"));
  co_return co_await api::update_password(app.state(), *server, std::move(*password), std::move(*token));
}

Task<Reply> live_check(AppHandle&, CommandArgs a) {
  ARG(url, a.text("url"));
  co_return co_await api::live_check(std::move(*url));
}

// The version and cache commands: bodies in the builds module.

builds::Host builds_host(AppHandle& app) {
  // Initialised by position, so this order has to follow the members of builds::Host. The final
  // callback refers to the app, which makes a host usable only while the app lives.
  return builds::Host{app.state(), app.paths(), app, app.cache_jobs(),
                      [&app](const std::filesystem::path& p) { return app.open_path(p); }};
}

Task<Reply> prepare_game_files(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  // A named local stays in the coroutine's frame across the co_await, so the body may go on using
  // host until it finishes. A host is made anew for each command, here and in the commands below.
  auto host = builds_host(app);
  co_return co_await builds::prepare_game_files(host, *uuid);
}

Task<Reply> validate_cache(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  ARG(offline, a.flag("offline"));
  auto host = builds_host(app);
  co_return co_await builds::validate_cache(host, *uuid, *offline);
}

Task<Reply> download_cache(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  ARG(offline, a.flag("offline"));
  ARG(repair, a.flag("repair"));
  auto host = builds_host(app);
  // offline and repair are both read as flags, so the compiler wouldn't notice if they changed
  // places.
  co_return co_await builds::download_cache(host, *uuid, *offline, *repair);
}

Task<Reply> delete_cache(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  ARG(offline, a.flag("offline"));
  auto host = builds_host(app);
  co_return co_await builds::delete_cache(host, *uuid, *offline);
}

Task<Reply> import_version(AppHandle& app, CommandArgs a) {
  ARG(uri, a.text("uri"));
  auto host = builds_host(app);
  co_return co_await builds::import_version(host, std::move(*uri));
}

Task<Reply> add_version_manual(AppHandle& app, CommandArgs a) {
  ARG(name, a.text("name"));
  ARG(asset_url, a.text("assetUrl"));
  ARG(main_url, a.optional_text("mainUrl"));
  auto host = builds_host(app);
  co_return co_await builds::add_version_manual(host, std::move(*name), std::move(*asset_url), std::move(*main_url));
}

Task<Reply> remove_version(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  ARG(delete_caches, a.flag("deleteCaches"));
  auto host = builds_host(app);
  co_return co_await builds::remove_version(host, *uuid, *delete_caches);
}

Task<Reply> open_folder_for_version(AppHandle& app, CommandArgs a) {
  ARG(uuid, a.uuid("uuid"));
  ARG(offline, a.flag("offline"));
  auto host = builds_host(app);
  co_return co_await builds::open_folder_for_version(host, *uuid, *offline);
}

// The launch: bodies in the launch module; the monitor and the exit request come from the shell.
launch::LaunchHost launch_host(AppHandle& app) {
  // Fetches the job sets at each call, so the answer covers jobs begun after the host was made.
  // Either set is enough: a version found only in offline_cache_jobs gives true.
  auto job_running = [&app](const core::Uuid& version) {
    auto& jobs = app.cache_jobs();
    return jobs.game_cache_jobs.contains(version) || jobs.offline_cache_jobs.contains(version);
  };
  // Positional again, so the order must follow LaunchHost's members. The callbacks, job_running
  // included, refer to the app and ask it when they are called, so the monitor is the one current
  // at that moment.
  return launch::LaunchHost{app.state(), app.paths(), app, app.proxy_tasks(), [&app] { return app.primary_monitor(); },
                            job_running, [&app](int code) { app.request_exit(code); }};
}

Task<Reply> prep_launch(AppHandle& app, CommandArgs a) {
  ARG(server, a.uuid("serverUuid"));
  ARG(version, a.uuid("versionUuid"));
  ARG(token, a.optional_text("sessionToken"));
  auto host = launch_host(app);
  // The token is moved away here and must not be read afterwards. A failure replies the launch
  // module's error; a success replies the delay, which that module also writes as JSON.
  auto delay = co_await launch::prep_launch(host, *server, *version, std::move(*token));
  if (!delay) co_return std::unexpected(delay.error());
  co_return launch::delay_to_json(*delay);
}

Task<Reply> do_launch(AppHandle& app, CommandArgs a) {
  ARG(token, a.optional_text("sessionToken"));
  auto host = launch_host(app);
  // The page gets its answer only when this call has finished; the number it yields is then sent
  // as bare digits.
  auto code = co_await launch::do_launch(host, std::move(*token));
  if (!code) co_return std::unexpected(code.error());
  co_return std::to_string(*code);
}

Task<Reply> install_reshade(AppHandle& app, CommandArgs) {
  co_return co_await launch::reshade::install_reshade_command(launch::reshade::Folders::from(app.paths()));
}

#undef ARG

// Fills one of the two function slots and leaves the other empty. dispatch_command chooses by runs
// alone and doesn't test the slot, so the Runs value and the slot filled must agree, here and in
// task_cmd.
Command main_cmd(std::string_view name, Reply (*fn)(AppHandle&)) { return Command{name, Runs::main, fn, {}}; }
Command task_cmd(std::string_view name, Task<Reply> (*fn)(AppHandle&, CommandArgs)) {
  return Command{name, Runs::task, {}, fn};
}

// Built once, on first use, and constant from then on, so the pointers find_command gives out stay
// valid while tasks run. A command can be reached only through a row here, and the row's name is
// what gets matched: "should_use_custom_titlebar" leads to the function
// should_use_custom_titlebar_command.
const std::vector<Command>& table() {
  static const std::vector<Command> t = {
      main_cmd("quit_app", quit_app),
      main_cmd("restart_app", restart_app),
      main_cmd("open_reshade_folder", open_reshade_folder),
      main_cmd("get_platform", get_platform),
      main_cmd("get_qxrunner_version", get_qxrunner_version),
      main_cmd("get_webplayer_dll_version", get_webplayer_dll_version),
      main_cmd("is_debug_mode", is_debug_mode),
      main_cmd("get_tervane_info", get_tervane_info),
      main_cmd("should_use_custom_titlebar", should_use_custom_titlebar_command),
      main_cmd("get_reshade_status", get_reshade_status),
      main_cmd("reset_reshade_preset", reset_reshade_preset),
      // log package
      task_cmd("create_log_package", create_log_package),
      // state
      task_cmd("reload_state", reload_state),
      task_cmd("get_running_games", get_running_games),
      task_cmd("take_pending_activations", take_pending_activations),
      task_cmd("get_versions", get_versions),
      task_cmd("import_from_halvestclient", import_from_halvestclient),
      // settings
      task_cmd("get_config", get_config),
      task_cmd("update_config", update_config),
      task_cmd("reset_launcher_config", reset_launcher_config),
      task_cmd("reset_game_config", reset_game_config),
      // servers
      task_cmd("get_servers", get_servers),
      task_cmd("add_server", add_server),
      task_cmd("update_server", update_server),
      task_cmd("reorder_servers", reorder_servers),
      task_cmd("delete_server", delete_server),
      // launch profiles
      task_cmd("get_launch_profiles", get_launch_profiles),
      task_cmd("add_launch_profile", add_launch_profile),
      task_cmd("update_launch_profile", update_launch_profile),
      task_cmd("delete_launch_profile", delete_launch_profile),
      task_cmd("get_launch_profile_instructions", get_launch_profile_instructions),
      // self-update
      task_cmd("check_for_update", check_for_update),
      // server API
      task_cmd("get_info_for_server", get_info_for_server),
      task_cmd("get_announcements_for_server", get_announcements_for_server),
      task_cmd("get_versions_for_server", get_versions_for_server),
      task_cmd("get_player_count_for_server", get_player_count_for_server),
      task_cmd("do_register", do_register),
      task_cmd("do_login", do_login),
      task_cmd("do_logout", do_logout),
      task_cmd("get_session", get_session),
      task_cmd("get_account_info", get_account_info),
      task_cmd("send_otp", send_otp),
      task_cmd("update_email", update_email),
      task_cmd("update_password", update_password),
      task_cmd("live_check", live_check),
      // game builds and caches
      task_cmd("prepare_game_files", prepare_game_files),
      task_cmd("validate_cache", validate_cache),
      task_cmd("download_cache", download_cache),
      task_cmd("delete_cache", delete_cache),
      task_cmd("import_version", import_version),
      task_cmd("add_version_manual", add_version_manual),
      task_cmd("remove_version", remove_version),
      task_cmd("open_folder_for_version", open_folder_for_version),
      // launch
      task_cmd("prep_launch", prep_launch),
      task_cmd("do_launch", do_launch),
      task_cmd("install_reshade", install_reshade),
  };
  return t;
}

// Takes args_json by value so that the text lives in the coroutine's frame, because the
// dispatcher's caller may drop its own while the task waits. Parsing comes before the command's
// body even if that ignores its arguments: {} is accepted, while [] or an empty text is refused.
Task<Reply> run_task(const Command* cmd, AppHandle* app, std::string args_json) {
  auto args = CommandArgs::parse(cmd->name, args_json);
  if (!args) co_return std::unexpected(args.error());
  co_return co_await cmd->task(*app, std::move(*args));
}

// Rethrows the stored exception to learn its type. A std::runtime_error with the text "disk full"
// from get_config becomes "command get_config failed: disk full", in the log and in the reply;
// anything not derived from std::exception has no text to show, so the reply gives the name alone.
Reply command_failed(const std::string& name, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    kGravlinLog->error("command {} failed: {}", name, ex.what());
    return core::fail("command {} failed: {}", name, ex.what());
  } catch (...) {
    return core::fail("command {} failed", name);
  }
}

}  // namespace

bool should_use_custom_titlebar() {
  kGravlinLog->debug("should_use_custom_titlebar");
  return false;
}

std::span<const Command> command_table() { return table(); }

// Compares the full name, case included, and returns nullptr when no row matches. The first match
// wins, so a second row with the same name would never be reached.
const Command* find_command(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

// The parameters are taken by value because this coroutine can go on after the function that
// started it has returned.
Task<void> reply_when_done(Task<Reply> body, ReplyFn reply, std::move_only_function<Reply(std::exception_ptr)> on_throw) {
  Reply r;
  std::exception_ptr failure;
  try {
    r = co_await std::move(body);
  } catch (...) {
    // Only stored here and turned into a reply after the handler, so that success and failure meet
    // at the single call of reply below.
    failure = std::current_exception();
  }
  if (failure) r = on_throw(failure);
  reply(std::move(r));
}

// Running commands hold a pointer to app_, so they are cancelled and waited for before the
// dispatcher's members go, for tasks_end_limit at most.
Dispatcher::~Dispatcher() { tasks_.cancel_and_wait(tasks_end_limit); }

// Returns false for an unknown name without calling reply, which leaves the answer to the caller.
// True means that the command was found, not that it succeeded: its errors go through reply.
bool Dispatcher::dispatch_command(std::string_view name, std::string_view args_json, ReplyFn reply) {
  const Command* cmd = find_command(name);
  if (!cmd) return false;
  if (cmd->runs == Runs::main) {
    // Runs on the calling thread, so commands of this kind need the call to come from the main
    // thread. args_json isn't looked at, and the page has its reply before this function returns.
    reply(cmd->main(app_));
    return true;
  }
  // Both views are copied into strings, since they need to last only for this call while the task
  // may run on. cmd can stay a pointer because it leads into the static table.
  tasks_.spawn(reply_when_done(run_task(cmd, &app_, std::string(args_json)), std::move(reply),
                               [name = std::string(name)](std::exception_ptr e) { return command_failed(name, e); }));
  return true;
}

Reply not_implemented() { return core::fail("not implemented"); }

// The quotes are part of the result, which makes it a complete reply: json_string("linux") is
// seven characters long.
std::string json_string(std::string_view text) {
  std::string out;
  core::json::append_quoted(out, text);
  return out;
}

}  // namespace shell

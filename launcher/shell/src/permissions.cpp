/*
 * Decides which pages may call what. default_permission_table builds two sets of "scope|name"
 * keys, those that exist and those that are granted, plus the window labels they are granted to;
 * check_operation judges a call against them. Launcher commands don't use the table:
 * check_command_caller tests the page and its window directly. wildcard_match serves both the
 * window labels and the address kinds the opener accepts.
 */
#include "shell/permissions.hpp"

#include <initializer_list>

namespace shell {
namespace {

// The scope "app" with the name "version" gives the key "app|version". The target is a set, so a
// repeated name does no harm.
void add(std::set<std::string, std::less<>>& to, std::string_view scope, std::initializer_list<std::string_view> ops) {
  for (auto op : ops) to.insert(std::string(scope) + "|" + std::string(op));
}

}  // namespace

PermissionTable default_permission_table() {
  PermissionTable t;
  // p refers into t, so the calls below fill the table that is returned.
  auto& p = t.permitted;
  add(p, "app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "framework_version"});
  add(p, "event", {"emit", "emit_to", "listen", "unlisten"});
  add(p, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  add(p, "menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"});
  add(p, "path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add(p, "resources", {"close"});
  add(p, "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                  "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                  "set_visible"});
  add(p, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add(p, "window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                    "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                    "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                    "scale_factor", "scene_identifier", "set_focus", "show", "start_dragging",
                    "start_resize_dragging", "theme", "title", "unmaximize"});
  add(p, "deep-link", {"get_current"});
  add(p, "dialog", {"open"});
  add(p, "log", {"log"});
  add(p, "opener", {"open_path", "open_url", "reveal_item_in_dir"});
  add(p, "updater", {"download", "download_and_install"});

  // The copy is taken after the last grant, which makes every permitted key a defined one. A grant
  // added to p below this point would be answered with "not found", because check_operation looks
  // in defined first.
  t.defined = p;
  auto& d = t.defined;
  // Operations that exist but that the pages are not granted.
  add(d, "app", {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
                 "fetch_data_store_identifiers", "remove_data_store"});
  add(d, "webview", {"create_webview", "create_webview_window", "print", "reparent", "set_webview_focus",
                     "set_webview_position", "set_webview_size", "set_webview_zoom", "clear_all_browsing_data",
                     "webview_close", "webview_hide", "webview_show", "set_webview_background_color"});
  add(d, "window", {"center", "create", "destroy", "request_user_attention", "set_always_on_bottom",
                    "set_always_on_top", "set_background_color", "set_closable", "set_content_protected",
                    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
                    "set_decorations", "set_effects", "set_enabled", "set_focusable", "set_fullscreen", "set_icon",
                    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
                    "set_minimizable", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
                    "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
                    "set_title_bar_style", "set_visible_on_all_workspaces", "toggle_maximize", "unminimize"});
  add(d, "deep-link", {"is_registered", "register", "unregister"});
  add(d, "dialog", {"ask", "confirm", "message", "save"});
  add(d, "updater", {"check", "install"});
  // There is no "*" in this pattern, so only the label "main" itself matches.
  t.window_patterns = {"main"};
  return t;
}

// The whole text must match, with case, and "*" stands for any run of characters, including none.
// Take "*ab" against "aab": the first "a" matches, "b" then fails against the second "a", the star
// takes over one character, and "ab" matches the rest.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first matches nothing; star and mark remember where to resume if that proves too
      // short.
      star = p++;
      mark = s;
    } else if (p < pattern.size() && pattern[p] == text[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Lets the last star swallow one more character and tries the rest of the pattern again from
      // there. Earlier stars need no second try.
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here. Stars left over match nothing, so "tel:*" accepts "tel:", while
  // "main" refuses "mai" because a letter remains.
  return p == pattern.size();
}

core::Status check_operation(const PermissionTable& table, std::string_view key, const Caller& caller) {
  // The order of the tests sets the message: an unknown key is "not found", a known one that isn't
  // granted is "not allowed".
  if (!table.defined.contains(key)) return core::fail("Command {} not found", key);
  // A granted key still fails when the caller has navigated away from the launcher's own pages.
  if (!table.permitted.contains(key) || !caller.own_page) return core::fail("Command {} not allowed by ACL", key);
  // One matching pattern is enough; an empty list would refuse every window.
  for (const auto& pattern : table.window_patterns)
    if (wildcard_match(pattern, caller.window_label)) return {};
  return core::fail("Command {} not allowed by ACL", key);
}

// Tests only how the address begins. The comparison minds case, so a scheme written in capitals is
// refused, and so is a "file:" address.
bool opener_url_allowed(std::string_view url) {
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    if (wildcard_match(pattern, url)) return true;
  return false;
}

// The name serves only the error text. ShellApp::broadcast uses the same test to choose which
// pages receive events.
core::Status check_command_caller(std::string_view name, const Caller& caller) {
  if (caller.own_page && caller.window_label == "main") return {};
  return core::fail("Command {} not allowed by ACL", name);
}

}  // namespace shell

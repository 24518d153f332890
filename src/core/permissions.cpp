/*
 * Builds the authority that holds the permission manifests, the page's grants and one URL scope.
 * One fixed list names the commands of each facility, a second those granted; build_authority
 * walks the first, makes an allow and a deny permission per command, and looks the facility up in
 * the second to write its grants. Hand-written entries follow the loop, since they add to or
 * replace what it produced. Both lists are function-local statics, so pointers into them stay
 * valid.
 */
#include "core/permissions.hpp"

#include <string_view>
#include <vector>

namespace core {

namespace {

using Names = std::vector<std::string_view>;

// Used by both lists: for the full command set of a facility, and for the part of it that the page
// is granted.
struct FacilityCommands {
  std::string_view manifest;  // "core:window", "dialog"
  Names commands;
};

// A command gets its allow and deny permissions from being listed here. Names in granted() must
// appear here too: nothing compares the lists, and a name found only there would get a grant and a
// default-set id with no permission behind it.
const std::vector<FacilityCommands>& facility_commands() {
  static const std::vector<FacilityCommands> all = {
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier", "name",
        "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", "version", "shell_version"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend", "remove",
        "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"core:path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"core:resources", {"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews", "internal_toggle_devtools",
        "print", "reparent", "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
        "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
        "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
        "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
        "toggle_maximize", "unmaximize", "unminimize"}},
      {"dialog", {"message", "open", "save"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types", "register_listener",
        "remove_active", "request_permission", "show"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return all;
}

// The commands of each facility that the page is granted.
const std::vector<FacilityCommands>& granted() {
  // An empty list grants the facility's whole command list, as for core:menu, while a facility
  // with no row, such as autostart or updater, gets no grant. To withdraw a facility, remove its
  // row; emptying the list would grant all of it.
  static const std::vector<FacilityCommands> grants = {
      {"core:app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows", "version",
        "shell_version"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu", {}},  // all of them
      {"core:path", {}},
      {"core:resources", {"close"}},
      {"core:tray", {}},
      {"core:webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "scene_identifier", "theme", "title"}},
      {"dialog", {"open"}},
      {"notification", {}},
      {"opener", {"open_url"}},
  };
  return grants;
}

// Permission ids have hyphens where commands have underscores: "allow-" with "open_url" gives
// "allow-open-url".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

// Leaves default_set empty; build_authority fills it, because that set depends on the grants.
shell::Manifest manifest_for(const FacilityCommands& facility) {
  shell::Manifest manifest;
  for (auto command : facility.commands) {
    // The command stands in the allowed list of one permission and in the denied list of the
    // other. The last two fields, for scope patterns, stay empty in both.
    shell::Permission allow{permission_name("allow-", command), {std::string(command)}, {}, {}, {}};
    shell::Permission deny{permission_name("deny-", command), {}, {std::string(command)}, {}, {}};
    manifest.permissions.emplace(allow.id, allow);
    manifest.permissions.emplace(deny.id, deny);
  }
  return manifest;
}

// Null means the facility has no row in the grant list, while a pointer to an empty list means all
// its commands are granted. The caller must keep the two apart.
const Names* granted_commands(std::string_view manifest) {
  for (const auto& g : granted()) {
    if (g.manifest == manifest) return &g.commands;
  }
  return nullptr;
}

std::vector<nlohmann::json> url_patterns(std::initializer_list<std::string_view> patterns) {
  std::vector<nlohmann::json> out;
  for (auto p : patterns) out.push_back({{"url", p}});
  return out;
}

}  // namespace

shell::Authority build_authority() {
  shell::Authority authority;
  // The key 1 is what grant.scope names in the loop below; the two numbers must stay equal.
  authority.scopes[1] = shell::CommandScope{url_patterns({"https://*", "http://*", "mailto:*"}), {}};

  for (const auto& facility : facility_commands()) {
    shell::Manifest manifest = manifest_for(facility);
    const Names* grants = granted_commands(facility.manifest);
    // A row with names narrows the default set to them: core:webview gets its four granted
    // commands. An empty row or a missing one gives the whole facility, so autostart's default set
    // holds all three of its commands though none is granted.
    const Names& defaults = grants && !grants->empty() ? *grants : facility.commands;
    for (auto command : defaults) manifest.default_set.push_back(permission_name("allow-", command));

    if (grants) {
      // The five characters of "core:" are cut off, so "core:window" with "title" is granted as
      // "plugin:window|title", while "dialog" with "open" keeps its name and becomes
      // "plugin:dialog|open".
      std::string plugin = std::string(facility.manifest.starts_with("core:") ? facility.manifest.substr(5) : facility.manifest);
      for (auto command : defaults) {
        // "main" is the label that start_up gives the window it builds. Renaming one without the
        // other would leave the grants naming a different window.
        shell::Grant grant{"main", true, std::nullopt};
        // The one grant tied to a scope: its URL patterns are https, http and mailto.
        if (facility.manifest == "opener" && command == "open_url") grant.scope = 1;
        authority.grants.emplace("plugin:" + plugin + "|" + std::string(command), grant);
      }
    }
    authority.manifests.emplace(std::string(facility.manifest), std::move(manifest));
  }

  // Facility-specific permissions beside the naming rule.
  auto& dialog = authority.manifests["dialog"];
  // ask and confirm are not commands in the table: both ids stand for message, so the loop, which
  // names ids after commands, cannot make them.
  for (auto id : {"allow-ask", "allow-confirm"}) dialog.permissions.emplace(id, shell::Permission{id, {"message"}, {}, {}, {}});
  for (auto id : {"deny-ask", "deny-confirm"}) dialog.permissions.emplace(id, shell::Permission{id, {}, {"message"}, {}, {}});
  auto& opener = authority.manifests["opener"];
  // Carries URL patterns and no command. This list is separate from scope 1 and also has tel:*, so
  // a change to one does not reach the other.
  opener.permissions.emplace("allow-default-urls", shell::Permission{"allow-default-urls", {}, {}, url_patterns({"mailto:*", "tel:*", "http://*", "https://*"}), {}});
  // Replaces the set from the loop, which held only allow-open-url. The grants are already written
  // by now, so naming reveal_item_in_dir here adds none for it.
  opener.default_set = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
  authority.manifests["dialog"].default_set = {"allow-message", "allow-save", "allow-open"};
  authority.manifests["core:resources"].default_set = {"allow-close"};

  // "core" is not in the command table, so this creates its manifest. It has no permissions of its
  // own; its default set refers to the default sets of the nine core facilities.
  authority.manifests["core"].default_set = {"core:path:default",    "core:event:default", "core:window:default",
                                              "core:webview:default", "core:app:default",   "core:image:default",
                                              "core:resources:default", "core:menu:default", "core:tray:default"};
  return authority;
}

}  // namespace core

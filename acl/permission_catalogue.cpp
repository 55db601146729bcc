/*
 * Builds the catalogue of core permissions from constant lists of command names. BuildGroupEntry
 * turns a group's command list into an allow and a deny permission per command, and its default
 * list into the group's default set. BuildPermissionCatalogue stores those entries under keys such
 * as "core:app" and adds the entry "core", whose default set refers to the default sets of the
 * groups. Sets and permissions are tied together only by text identifiers, so the spellings made
 * by PermissionId and EntryKey have to agree throughout.
 */
#include "acl/permission_catalogue.h"

#include <span>

namespace valdenne::acl {

namespace {

using Names = std::span<const std::string_view>;

// One row of kGroups. The spans and views own nothing; they refer to constexpr arrays and literals
// that last as long as the program. Each name in `defaultSet` has to be in `commands` too, because
// only `commands` yields permissions: a name found in the default list alone would become a member
// that refers to no permission of the entry.
struct GroupCommands {
  std::string_view group;
  Names commands;    // every command of the group
  Names defaultSet;  // the commands its default set allows, in member order
};

// Names are in the underscore spelling that goes unchanged into the permissions. This and the
// other command lists are sorted by name, which makes a missing or doubled one easy to spot;
// BuildGroupEntry does not depend on that order. The 15 names here give 30 permissions, starting
// with "allow-app-hide" and "deny-app-hide".
constexpr std::string_view kAppCommands[] = {"app_hide",
                                             "app_show",
                                             "bundle_type",
                                             "default_window_icon",
                                             "fetch_data_store_identifiers",
                                             "identifier",
                                             "name",
                                             "register_listener",
                                             "remove_data_store",
                                             "remove_listener",
                                             "set_app_theme",
                                             "set_dock_visibility",
                                             "supports_multiple_windows",
                                             "truss_version",
                                             "version"};
// Eight of the 15 commands. The others, app_hide, app_show, default_window_icon,
// fetch_data_store_identifiers, remove_data_store, set_app_theme and set_dock_visibility, still
// have allow permissions of their own, so each can be named singly.
constexpr std::string_view kAppDefault[] = {"version",         "name",
                                            "truss_version",   "identifier",
                                            "bundle_type",     "register_listener",
                                            "remove_listener", "supports_multiple_windows"};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Holds the same four names as kEventCommands in another order, and that order carries through:
// the set's members run "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to".
constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

// `new` is also a command of the menu and tray groups. The identifier "allow-new" is therefore
// unique only inside one entry, and the entry key, here "core:image", is what tells the three
// apart.
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuCommands[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};
// Covers all 22 commands of the group, the set_ ones included, in contrast to the window default
// set, which has none of those.
constexpr std::string_view kMenuDefault[] = {"new",
                                             "append",
                                             "prepend",
                                             "insert",
                                             "remove",
                                             "remove_at",
                                             "items",
                                             "get",
                                             "popup",
                                             "create_default",
                                             "set_as_app_menu",
                                             "set_as_window_menu",
                                             "text",
                                             "set_text",
                                             "is_enabled",
                                             "set_enabled",
                                             "set_accelerator",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_as_help_menu_for_nsapp",
                                             "is_checked",
                                             "set_checked",
                                             "set_icon"};

constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};

// The smallest group, handy for following the build: the entry "core:resources" gets the
// permissions "allow-close" and "deny-close", and its default set has the single member
// "allow-close". The window group has a `close` too, under the key "core:window" and outside that
// group's default set.
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"close"};

constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_icon_with_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};
constexpr std::string_view kTrayDefault[] = {"new",
                                             "get_by_id",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_menu",
                                             "set_tooltip",
                                             "set_title",
                                             "set_visible",
                                             "set_temp_dir_path",
                                             "set_icon_as_template",
                                             "set_icon_with_as_template",
                                             "set_show_menu_on_left_click"};

constexpr std::string_view kWebviewCommands[] = {"clear_all_browsing_data",
                                                 "create_webview",
                                                 "create_webview_window",
                                                 "get_all_webviews",
                                                 "internal_toggle_devtools",
                                                 "print",
                                                 "reparent",
                                                 "set_webview_auto_resize",
                                                 "set_webview_background_color",
                                                 "set_webview_focus",
                                                 "set_webview_position",
                                                 "set_webview_size",
                                                 "set_webview_zoom",
                                                 "webview_close",
                                                 "webview_hide",
                                                 "webview_position",
                                                 "webview_show",
                                                 "webview_size"};
// Just four of the 18 commands: the listing, position and size, plus internal_toggle_devtools. The
// commands that create, close, move or resize a web view are left out; each has its own
// identifier, such as "allow-create-webview".
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                "webview_size", "internal_toggle_devtools"};

constexpr std::string_view kWindowCommands[] = {"activity_name",
                                                "available_monitors",
                                                "center",
                                                "close",
                                                "create",
                                                "current_monitor",
                                                "cursor_position",
                                                "destroy",
                                                "get_all_windows",
                                                "hide",
                                                "inner_position",
                                                "inner_size",
                                                "internal_toggle_maximize",
                                                "is_always_on_top",
                                                "is_closable",
                                                "is_decorated",
                                                "is_enabled",
                                                "is_focused",
                                                "is_fullscreen",
                                                "is_maximizable",
                                                "is_maximized",
                                                "is_minimizable",
                                                "is_minimized",
                                                "is_resizable",
                                                "is_visible",
                                                "maximize",
                                                "minimize",
                                                "monitor_from_point",
                                                "outer_position",
                                                "outer_size",
                                                "primary_monitor",
                                                "request_user_attention",
                                                "scale_factor",
                                                "scene_identifier",
                                                "set_always_on_bottom",
                                                "set_always_on_top",
                                                "set_background_color",
                                                "set_badge_count",
                                                "set_badge_label",
                                                "set_closable",
                                                "set_content_protected",
                                                "set_cursor_grab",
                                                "set_cursor_icon",
                                                "set_cursor_position",
                                                "set_cursor_visible",
                                                "set_decorations",
                                                "set_effects",
                                                "set_enabled",
                                                "set_focus",
                                                "set_focusable",
                                                "set_fullscreen",
                                                "set_icon",
                                                "set_ignore_cursor_events",
                                                "set_max_size",
                                                "set_maximizable",
                                                "set_min_size",
                                                "set_minimizable",
                                                "set_overlay_icon",
                                                "set_position",
                                                "set_progress_bar",
                                                "set_resizable",
                                                "set_shadow",
                                                "set_simple_fullscreen",
                                                "set_size",
                                                "set_size_constraints",
                                                "set_skip_taskbar",
                                                "set_theme",
                                                "set_title",
                                                "set_title_bar_style",
                                                "set_visible_on_all_workspaces",
                                                "show",
                                                "start_dragging",
                                                "start_resize_dragging",
                                                "theme",
                                                "title",
                                                "toggle_maximize",
                                                "unmaximize",
                                                "unminimize"};
// Has 28 commands, none with a name that starts with set_. internal_toggle_maximize is in the set
// while toggle_maximize is not, so the two must not be swapped or merged when the list is edited.
// close, destroy and start_dragging are absent as well, and a command added to kWindowCommands
// stays outside the default set until it is named here too.
constexpr std::string_view kWindowDefault[] = {"get_all_windows",    "scale_factor",
                                               "inner_position",     "outer_position",
                                               "inner_size",         "outer_size",
                                               "is_fullscreen",      "is_minimized",
                                               "is_maximized",       "is_focused",
                                               "is_decorated",       "is_resizable",
                                               "is_maximizable",     "is_minimizable",
                                               "is_closable",        "is_visible",
                                               "is_enabled",         "title",
                                               "current_monitor",    "primary_monitor",
                                               "monitor_from_point", "available_monitors",
                                               "cursor_position",    "theme",
                                               "is_always_on_top",   "activity_name",
                                               "scene_identifier",   "internal_toggle_maximize"};

// Catalogue order of the groups; "core"'s default set lists them in kCoreDefaultOrder.
constexpr GroupCommands kGroups[] = {
    {"app", kAppCommands, kAppDefault},
    {"event", kEventCommands, kEventDefault},
    {"image", kImageCommands, kImageDefault},
    {"menu", kMenuCommands, kMenuDefault},
    {"path", kPathCommands, kPathDefault},
    {"resources", kResourcesCommands, kResourcesDefault},
    {"tray", kTrayCommands, kTrayDefault},
    {"webview", kWebviewCommands, kWebviewDefault},
    {"window", kWindowCommands, kWindowDefault},
};

// The order in which the "core" default set lists its members, independent of kGroups. Both lists
// hold the same nine names and have to stay in step: a group missing here gets its entry but drops
// out of the core defaults, and a name without a row in kGroups gives a member that refers to an
// entry never built.
constexpr std::string_view kCoreDefaultOrder[] = {"path",  "event",     "window", "webview", "app",
                                                  "image", "resources", "menu",   "tray"};

constexpr std::string_view kCoreKey = "core";
// Names each default set and also ends the references to the groups' sets. With one constant
// behind both, "core:app:default" can't drift from the set it refers to.
constexpr std::string_view kDefaultSetId = "default";

// Copies the prefix as it is and replaces only the underscores of the command: "allow-" and
// "set_app_theme" give "allow-set-app-theme". Two commands that differ only in "_" against "-"
// would get the same identifier; the lists above have no hyphens, so this doesn't arise.
std::string PermissionId(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

std::string EntryKey(std::string_view group) {
  return std::string(kCoreKey) + ":" + std::string(group);
}

CatalogueEntry BuildGroupEntry(const GroupCommands& group) {
  CatalogueEntry entry;
  for (std::string_view command : group.commands) {
    Permission allow;
    allow.identifier = AllowPermissionId(command);
    // The command goes in unchanged, as "app_hide", while the identifier reads "allow-app-hide";
    // the two spellings are not interchangeable.
    allow.allowedCommands.emplace_back(command);
    Permission deny;
    deny.identifier = DenyPermissionId(command);
    deny.deniedCommands.emplace_back(command);
    // The identifier is both the key and a field of the value. Passing it beside std::move(allow)
    // relies on the key being copied before the value is moved, which holds because std::pair
    // initializes `first` before `second`.
    entry.permissions.emplace(allow.identifier, std::move(allow));
    entry.permissions.emplace(deny.identifier, std::move(deny));
  }
  PermissionSet defaults{std::string(kDefaultSetId), "", {}};
  // Keeps the order of the list and stores identifiers, not command names: "version" becomes
  // "allow-version". Using AllowPermissionId here as in the loop above keeps a member equal to the
  // key of its permission. Deny permissions are never put into a default set.
  for (std::string_view command : group.defaultSet) {
    defaults.members.push_back(AllowPermissionId(command));
  }
  entry.defaultSet = std::move(defaults);
  return entry;
}

}  // namespace

// Outside the unnamed namespace, so other code can form the same identifiers as the catalogue.
// Whether the command exists is not checked: an unknown name gives a well-formed identifier with
// no permission behind it.
std::string AllowPermissionId(std::string_view command) { return PermissionId("allow-", command); }

std::string DenyPermissionId(std::string_view command) { return PermissionId("deny-", command); }

PermissionCatalogue BuildPermissionCatalogue() {
  PermissionCatalogue catalogue;
  PermissionSet coreDefaults{std::string(kDefaultSetId), "", {}};
  for (std::string_view group : kCoreDefaultOrder) {
    // A member has three parts: "path" gives "core:path:default". Only text is stored, so it
    // doesn't matter that the groups' entries are added further down.
    coreDefaults.members.push_back(EntryKey(group) + ":" + std::string(kDefaultSetId));
  }
  // operator[] creates the entry "core", and only its default set is filled in here; the commands
  // belong to the entries of the groups.
  catalogue.entries[std::string(kCoreKey)].defaultSet = std::move(coreDefaults);
  for (const GroupCommands& group : kGroups) {
    // Adds one entry per row, nine beside "core". Group names have to be unique, because emplace
    // keeps the first entry when a key is already there.
    catalogue.entries.emplace(EntryKey(group.group), BuildGroupEntry(group));
  }
  return catalogue;
}

}  // namespace valdenne::acl

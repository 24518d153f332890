/*
 * Opens the desktop's file or folder chooser for a page and answers with what the user picked. A
 * call flows from the facility's handler through option parsing, which finishes before any widget
 * exists, to a native dialog that is shown without blocking. The handler then returns while the
 * reply is still open; a small heap record carries the reply to the response callback, which
 * answers it and releases both the record and the dialog.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "common/record_json.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

namespace rj = common::record_json;

// Made in `handle` and deleted in `on_response`. It holds its own copy of the reply because the
// call has returned long before the user closes the dialog.
struct OpenRequest {
  Reply reply;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<OpenRequest*>(data);
  // Null is the answer for a dialog that was closed or cancelled, and also for an accepted one
  // that yields no file when a single path was asked for.
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and each string in it belong to the caller, so every string is freed once the JSON
    // array has copied it, and then the list itself.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* item = files; item; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    // The shape follows the request, not the number of files: picking /a/b.txt answers
    // ["/a/b.txt"] with `multiple` and "/a/b.txt" without it.
    if (request->multiple) answer = paths;
    else if (!paths.empty()) answer = paths.front();
  }
  request->reply.resolve(answer);
  delete request;
  // Drops the reference that `gtk_file_chooser_native_new` gave to `handle`; a native dialog is
  // not owned by GTK, so without this it would leak.
  g_object_unref(dialog);
}

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ChooserOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::string path;
  std::vector<Filter> filters;
};

// An optional member that must be a list when given; null counts as none.
std::expected<const nlohmann::json*, std::string> optional_list(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) return std::unexpected(rj::type_error(*it, "a sequence", key));
  // Points into the caller's JSON and copies nothing, so it may be used only while that object
  // lives unchanged.
  return &*it;
}

std::expected<Filter, std::string> read_filter(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(rj::type_error(value, "a map", "filters"));
  Filter filter;
  auto name = rj::optional<std::string>(value, "name");
  if (!name) return std::unexpected(name.error());
  filter.name = name->value_or(std::string());
  auto extensions = optional_list(value, "extensions");
  if (!extensions) return std::unexpected(extensions.error());
  // The first check was for an error; this one is for a list that was left out, which leaves the
  // filter without patterns.
  if (*extensions) {
    for (const auto& extension : **extensions) {
      auto text = rj::as<std::string>(extension, "extensions");
      if (!text) return std::unexpected(text.error());
      filter.extensions.push_back(std::move(*text));
    }
  }
  return filter;
}

// Every key of `options` is optional, and null means left out; a key of another type refuses
// the call before anything is made.
std::expected<ChooserOptions, std::string> read_options(const nlohmann::json& args) {
  ChooserOptions chooser;
  auto found = args.find("options");
  // Leaving out `options` gives the defaults, but an explicit null for `options` itself is refused
  // below, unlike null for one of its keys.
  if (found == args.end()) return chooser;
  const nlohmann::json& options = *found;
  if (!options.is_object()) return std::unexpected(rj::type_error(options, "a map", "options"));
  auto directory = rj::optional<bool>(options, "directory");
  if (!directory) return std::unexpected(directory.error());
  auto multiple = rj::optional<bool>(options, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto title = rj::optional<std::string>(options, "title");
  if (!title) return std::unexpected(title.error());
  auto path = rj::optional<std::string>(options, "defaultPath");
  if (!path) return std::unexpected(path.error());
  auto filters = optional_list(options, "filters");
  if (!filters) return std::unexpected(filters.error());
  chooser.directory = directory->value_or(false);
  chooser.multiple = multiple->value_or(false);
  chooser.title = std::move(*title);
  chooser.path = path->value_or(std::string());
  if (*filters) {
    for (const auto& value : **filters) {
      auto filter = read_filter(value);
      // One malformed filter refuses the whole call; the filters read before it are dropped.
      if (!filter) return std::unexpected(filter.error());
      chooser.filters.push_back(std::move(*filter));
    }
  }
  return chooser;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An extension "png" becomes the pattern "*.png".
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    // The chooser takes over the filter's floating reference, so there is nothing to unref here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The native file chooser; the answer comes when the user closes it, the main loop runs on.
class DialogFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(App& app, FacilityCall& call) override {
    if (call.command != "open") {
      if (call.command == "message" || call.command == "save") {
        call.reply.reject(not_available("dialog", call.command));
        return true;
      }
      // False leaves the reply untouched and tells the caller that this facility does not know the
      // command; true means the reply is answered or will be.
      return false;
    }
    auto options = read_options(call.args);
    if (!options) {
      call.reply.reject(invalid_args("dialog", call.command, options.error()));
      return true;
    }
    // The default depends on the kind of chooser and fills in only for a missing title; an empty
    // string given by the page is kept.
    const std::string title = options->title.value_or(options->directory ? "Choose a folder" : "Open");
    // With no window under the calling label, the dialog is opened without a parent.
    Window* parent = app.window(call.label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent ? GTK_WINDOW(parent->widget()) : nullptr,
        options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* request = new OpenRequest{call.reply, options->multiple};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request->multiple);
    if (!options->path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options->path.c_str());
    add_filters(GTK_FILE_CHOOSER(dialog), options->filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Connected before the dialog is shown, so no response can come without a handler to answer
    // the reply and free the request.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace shell

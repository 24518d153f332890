#include <gtk/gtk.h>

#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

struct OpenRequest {
  Reply reply;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<OpenRequest*>(data);
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* item = files; item; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    if (request->multiple) answer = paths;
    else if (!paths.empty()) answer = paths.front();
  }
  request->reply.resolve(answer);
  delete request;
  g_object_unref(dialog);
}

// Throws as the reading of the filters would, before the dialog exists.
void check_filters(const nlohmann::json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    (void)f.value("name", std::string());
    (void)f.value("extensions", nlohmann::json::array());
  }
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    for (const auto& ext : f.value("extensions", nlohmann::json::array())) {
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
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
      return false;
    }
    nlohmann::json options = call.args.value("options", nlohmann::json::object());
    if (!options.is_object()) options = nlohmann::json::object();
    // Every option is read before anything is made, so arguments of the wrong type leave nothing
    // behind.
    const bool directory = options.value("directory", false);
    const bool multiple = options.value("multiple", false);
    const std::string title = options.value("title", std::string(directory ? "Choose a folder" : "Open"));
    const std::string path = options.value("defaultPath", std::string());
    const nlohmann::json filters = options.value("filters", nlohmann::json());
    check_filters(filters);
    Window* parent = app.window(call.label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent ? GTK_WINDOW(parent->widget()) : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* request = new OpenRequest{call.reply, multiple};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request->multiple);
    if (!path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path.c_str());
    add_filters(GTK_FILE_CHOOSER(dialog), filters);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace shell

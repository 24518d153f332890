#include "core/startup_dialog.hpp"

#include <gtk/gtk.h>

namespace core {

void show_startup_error(const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Pellucor could not start");
  gtk_window_set_title(GTK_WINDOW(dialog), "Pellucor");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace core

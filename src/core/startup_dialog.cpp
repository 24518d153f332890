#include "core/startup_dialog.hpp"

#include <gtk/gtk.h>

#include "shell/termination.hpp"

namespace core {

void show_startup_error(const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Pellucor could not start");
  gtk_window_set_title(GTK_WINDOW(dialog), "Pellucor");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  // A termination signal closes it as Close does: the program is told to end, and nobody may be
  // there to read it (a logout).
  shell::TerminationWatch closing([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE); });
  if (!shell::termination_requested()) gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace core

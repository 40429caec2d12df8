// The two-button prompt (GtkMessageDialog, shown without waiting).
#include "gtk_shell_impl.h"

namespace vantorel::platform {

// Returns at once; the answer comes through done, called from the response handler on the main
// loop.
void GtkShell::ask_two_buttons(const std::string& title, const std::string& text, const std::string& accept,
                               const std::string& cancel, std::function<void(bool accepted)> done) {
  // The text is passed as an argument to "%s", so a percent sign in it is shown as it stands.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_ACCEPT, cancel.c_str(),
                         GTK_RESPONSE_REJECT, nullptr);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  using Done = std::function<void(bool)>;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        // The callback is moved out and its slot emptied first, because destroying the dialog
        // frees the slot. The answer then runs with the dialog already gone, and closing the
        // dialog without a button counts as false.
        Done answer = std::move(*static_cast<Done*>(data));
        *static_cast<Done*>(data) = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (answer) answer(response == GTK_RESPONSE_ACCEPT);
      }),
      new Done(std::move(done)), +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace vantorel::platform

// Message and file-open dialogs, non-blocking: the answer arrives through a callback.
#include "native/dialogs.h"

#include <utility>

#include "native/linux/framework_impl.h"

namespace native {
namespace {

// Lives as long as the dialog widget and answers once: by the response or, failing that, when
// the dialog is destroyed (with its window, say), which also frees the window's message slot.
struct MessageState {
  App::Impl* app;
  std::string label;
  std::function<void(std::string)> done;
  std::string ok_answer;
  std::string cancel_answer;

  // Emptying done before the call makes any later answer a no-op. After OK is pressed, the destroy
  // handler's answer(false) therefore finds nothing to call.
  void answer(bool ok) {
    if (auto d = std::exchange(done, nullptr)) d(ok ? ok_answer : cancel_answer);
  }
};

void free_message_state(gpointer data) {
  // Taking ownership for the length of the scope deletes the state when the function returns.
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
}

// Any response other than OK, including closing the dialog with Escape, gives the cancel answer.
// The caller is answered first, and the destroy that follows runs the handler that clears the
// window's slot.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<MessageState*>(data)->answer(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroy(GtkWidget* dialog, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  state->answer(false);
  auto& open = state->app->open_messages;
  // The slot is erased only if it still holds this dialog, so a late destroy cannot drop another
  // dialog's entry.
  if (auto it = open.find(state->label); it != open.end() && it->second == dialog) open.erase(it);
}

GtkWidget* new_message_dialog(GtkWindow* parent, const MessageDialogSpec& spec) {
  // The kind is chosen in order: an error or a warning keeps its icon even with a cancel button,
  // and only an informational message with one becomes a question.
  const GtkMessageType type = spec.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : spec.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : spec.cancel_label                 ? GTK_MESSAGE_QUESTION
                                                                  : GTK_MESSAGE_INFO;
  // Modal and transient for its window: the window takes no input while the question is open.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  if (spec.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  spec.cancel_is_default() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  return dialog;
}

struct FileState {
  std::function<void(std::vector<std::string>)> done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the state allocated in open_file, so it is freed on every way out. The handler must
  // therefore run just once per chooser.
  std::unique_ptr<FileState> state(static_cast<FileState*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      GChars name(static_cast<gchar*>(f->data));
      if (name) paths.emplace_back(name.get());
    }
    // Frees only the list nodes; the strings were handed to GChars one by one in the loop.
    g_slist_free(files);
  }
  // Drops the reference that open_file got on creation. The file names were copied out before
  // this, and the dialog is not used afterwards.
  g_object_unref(dialog);
  if (state->done) state->done(std::move(paths));
}

}  // namespace

// Builds a glob that matches an extension in either case, since GTK patterns are case-sensitive:
// "png" becomes "*.[pP][nN][gG]" and "7z" becomes "*.7[zZ]". The ASCII functions leave other bytes
// unchanged, so UTF-8 sequences pass through intact.
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      // Not a letter: itself, with the pattern's own special characters taken literally.
      if (c == '*' || c == '?' || c == '[' || c == ']') {
        pattern += '[';
        pattern += c;
        pattern += ']';
      } else {
        pattern += c;
      }
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

void show_message(App& app, MessageDialogSpec spec, std::function<void(std::string label)> done) {
  app.run_on_main([&app, spec = std::move(spec), done = std::move(done)]() mutable {
    App::Impl& impl = app.impl();
    if (auto open = impl.open_messages.find(spec.parent_label); open != impl.open_messages.end()) {
      // A second click while the question is open: the open one answers for both.
      gtk_window_present(GTK_WINDOW(open->second));
      // The second caller gets its own cancel answer at once; the dialog already on screen will
      // call only the callback it was opened with.
      if (done) done(spec.cancel_answer());
      return;
    }
    GtkWindow* parent = spec.parent_label.empty() ? nullptr : impl.gtk_window(spec.parent_label);
    GtkWidget* dialog = new_message_dialog(parent, spec);
    // The slot is taken before the dialog is shown and is released by its destroy handler.
    // Requests without a parent share the empty label, so only one of those is open at a time.
    impl.open_messages.emplace(spec.parent_label, dialog);
    // The label and both answers are copied into the state because spec goes away with this task,
    // while the dialog lives on.
    auto* state =
        std::make_unique<MessageState>(MessageState{&impl, spec.parent_label, std::move(done),
                                                    spec.ok_label, spec.cancel_answer()})
            .release();
    // The dialog owns its state from here; it is freed when the dialog is finalized.
    g_object_set_data_full(G_OBJECT(dialog), "dictora-message-state", state, free_message_state);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_message_destroy), state);
    gtk_widget_show(dialog);
  });
}

void open_file(App& app, FileOpenSpec spec,
               std::function<void(std::vector<std::string> paths)> done) {
  app.run_on_main([&app, spec = std::move(spec), done = std::move(done)]() mutable {
    // An empty label leaves the chooser without a parent window.
    GtkWindow* parent =
        spec.parent_label.empty() ? nullptr : app.impl().gtk_window(spec.parent_label);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        spec.title.empty() ? "Open" : spec.title.c_str(), parent,
        spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), spec.multiple);
    for (const auto& f : spec.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating ref
    }
    // The state has no owner but the response handler, which deletes it.
    g_signal_connect(chooser, "response", G_CALLBACK(on_file_response),
                     new FileState{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace native

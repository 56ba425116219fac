// A page's command message: confined to our own pages, the framework's operations first (by the
// permission set), then the page commands; answered once, on the main thread, while the same
// page is still loaded.
#include "core/jsonio.h"
#include "core/logging.h"
#include "native/linux/gtk_window_list.h"
#include "native/linux/page_script.h"

namespace native {
namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  GRef<JSCContext> context;  // the context the message came from, to build the answer in
  std::string label;
  std::uint64_t generation;
};

// {"ok":value} or {"err":text}, written around the answer instead of copying it into a wrapper.
std::string reply_text(const Answer& answer) {
  if (!answer) return jsonio::dump_compact(Json{{"err", answer.error()}});
  std::string out = "{\"ok\":";
  out += jsonio::dump_compact(*answer);
  out += '}';
  return out;
}

}  // namespace

gboolean GtkWindowList::on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWindowList*>(data);
  App::Impl& app = self->app_;
  WindowRec* rec = self->find_ucm(ucm);
  if (!rec || !is_our_page(webkit_web_view_get_uri(rec->view))) {
    logging::warn(kFrameworkTarget, "refused a command from a page outside the application");
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  std::string name, args_text = "{}";
  {
    GChars text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const std::string_view raw = text ? std::string_view(text.get()) : std::string_view();
    const auto doc = jsonio::parse_document(raw);
    const auto& message = doc.value;
    if (doc.syntax || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed command message");
      return TRUE;
    }
    name = message["cmd"].get<std::string>();
    // The arguments go on exactly as the page wrote them: their decoders apply their own rules.
    if (auto args = jsonio::container_text(doc, raw, "args")) {
      args_text = std::string(*args);
    } else if (message.contains("args")) {
      args_text = message["args"].dump();
    }
  }

  // The reply is answered on the main thread, and only while the same page is still there.
  auto pending = std::make_shared<PendingReply>(PendingReply{
      webkit_script_message_reply_ref(reply),
      GRef<JSCContext>::retain(jsc_value_get_context(value)), rec->label, rec->generation});
  App* owner = app.owner;
  Responder responder([self, owner, pending](Answer answer) {
    auto text = std::make_shared<std::string>(reply_text(answer));
    auto complete = [self, owner, pending, text] {
      WindowRec* now = self->find(pending->label);
      if (now && now->generation == pending->generation) {
        // Answered as a string: the page parses it as JSON data.
        JSCValue* result = jsc_value_new_string(pending->context.get(), text->c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
      }
      webkit_script_message_reply_unref(pending->reply);
      pending->reply = nullptr;
    };
    if (owner->is_main_thread()) {
      complete();
    } else if (!owner->post_to_main(complete)) {
      // The loop is gone: nobody is left to answer.
    }
  });

  try {
    if (name.starts_with("plugin:") &&
        serve_operation(app, rec->label, name, args_text, responder)) {
      return TRUE;
    }
    bool recognised = app.commands && app.commands(name, args_text, responder);
    if (!recognised && !responder.answered()) responder.err("Command " + name + " not found");
  } catch (const std::exception& e) {
    if (!responder.answered()) responder.err(e.what());
  }
  return TRUE;
}

}  // namespace native

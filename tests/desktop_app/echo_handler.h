#pragma once

#include <webkit2/webkit2.h>

namespace quorel::host {

// A second message handler on the page, "quorelEcho", that answers each
// message with itself at once on the GTK thread: the web view's own round
// trip, the floor that the bridge's is measured against.
inline void addEchoHandler(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::quorelEcho",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorelEcho",
                                                                         nullptr);
}

}  // namespace quorel::host

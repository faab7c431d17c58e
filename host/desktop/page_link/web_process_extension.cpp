// Loaded by WebKit into the web view's page process: links it to the app
// through the socket the app named, and gives our own page (and nothing else)
// `__quorelNative`, whose call(text, settle) sends one call and later runs
// settle(answerText), and whose listen(receive) takes the listener events.
// Answers and events share the socket, so they reach the page in the order
// the app sent them.

#include <fcntl.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "host/desktop/page_link/frames.h"

namespace {

using quorel::host::page_link::encodeFrame;
using quorel::host::page_link::Frame;
using quorel::host::page_link::FrameKind;
using quorel::host::page_link::FrameReader;
using quorel::host::page_link::kMaxFrameText;

// What may wait for the app to read it before the link is given up.
constexpr std::size_t kMaxOutbox = std::size_t{256} << 20;
constexpr const char* kLinkLost =
    R"({"error":{"code":"CHANNEL_ERROR","message":"the link to the app is gone"}})";

struct Link {
  int fd = -1;
  std::string origin;  // the app's pages: the only ones given the link
  FrameReader reader;
  std::string outbox;
  guint read_source = 0;
  guint write_source = 0;
  std::uint32_t next_call = 1;
  // The settle functions of calls still unanswered, and the page's receiver
  // of events; both belong to the page now shown and go with it.
  std::unordered_map<std::uint32_t, JSCValue*> pending;
  JSCValue* receiver = nullptr;
};

Link app;  // this process's link to the app

void runAndForget(JSCValue* function, const std::string& text) {
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
  if (result) g_object_unref(result);
  // A throwing callback is the page's own fault; it must not stick to the
  // context and fail the next call from here.
  jsc_context_clear_exception(jsc_value_get_context(function));
}

void forgetPage(bool tellCalls) {
  auto pending = std::move(app.pending);
  app.pending.clear();
  for (auto& [call, settle] : pending) {
    if (tellCalls) runAndForget(settle, kLinkLost);
    g_object_unref(settle);
  }
  if (app.receiver) g_object_unref(app.receiver);
  app.receiver = nullptr;
}

void closeLink() {
  if (app.fd < 0) return;
  if (app.read_source) g_source_remove(app.read_source);
  if (app.write_source) g_source_remove(app.write_source);
  app.read_source = app.write_source = 0;
  ::close(app.fd);
  app.fd = -1;
  app.outbox.clear();
  g_warning("quorel: the link to the app is gone; calls go through the web view's messages");
  forgetPage(true);
}

gboolean onWritable(gint, GIOCondition, gpointer) {
  const ssize_t sent =
      ::send(app.fd, app.outbox.data(), app.outbox.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent > 0) app.outbox.erase(0, static_cast<std::size_t>(sent));
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    app.write_source = 0;
    closeLink();
    return G_SOURCE_REMOVE;
  }
  if (!app.outbox.empty()) return G_SOURCE_CONTINUE;
  app.write_source = 0;
  return G_SOURCE_REMOVE;
}

bool writeFrame(const std::string& frame) {
  if (app.fd < 0) return false;
  std::string_view rest = frame;
  if (app.outbox.empty()) {
    const ssize_t sent = ::send(app.fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      closeLink();
      return false;
    }
    if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
    if (rest.empty()) return true;
  }
  if (app.outbox.size() + rest.size() > kMaxOutbox) {
    closeLink();
    return false;
  }
  app.outbox.append(rest);
  if (!app.write_source) app.write_source = g_unix_fd_add(app.fd, G_IO_OUT, onWritable, nullptr);
  return true;
}

void take(Frame& frame) {
  if (frame.kind == FrameKind::kAnswer) {
    auto found = app.pending.find(frame.call);
    if (found == app.pending.end()) return;  // a call of a page no longer shown
    JSCValue* settle = found->second;
    app.pending.erase(found);
    runAndForget(settle, frame.text);
    g_object_unref(settle);
  } else if (frame.kind == FrameKind::kEvent && app.receiver) {
    runAndForget(app.receiver, frame.text);
  }
}

gboolean onReadable(gint, GIOCondition, gpointer) {
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(app.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (got <= 0) break;
    app.reader.feed(chunk, static_cast<std::size_t>(got));
    while (auto frame = app.reader.next()) {
      take(*frame);
      if (app.fd < 0) return G_SOURCE_REMOVE;  // a callback's call found the link gone
    }
    if (app.reader.failed()) break;
  }
  app.read_source = 0;
  closeLink();
  return G_SOURCE_REMOVE;
}

gboolean call(const char* text, JSCValue* settle, gpointer) {
  if (app.fd < 0 || !text || !settle || !jsc_value_is_function(settle)) return FALSE;
  const std::size_t length = std::strlen(text);
  if (length > kMaxFrameText) return FALSE;
  std::uint32_t number = app.next_call++;
  if (number == 0) number = app.next_call++;
  if (!writeFrame(encodeFrame(FrameKind::kCall, number, {text, length}))) return FALSE;
  app.pending.emplace(number, JSC_VALUE(g_object_ref(settle)));
  return TRUE;
}

gboolean listen(JSCValue* receive, gpointer) {
  if (app.fd < 0 || !receive || !jsc_value_is_function(receive)) return FALSE;
  if (app.receiver) g_object_unref(app.receiver);
  app.receiver = JSC_VALUE(g_object_ref(receive));
  return TRUE;
}

bool isAppPage(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return uri && !app.origin.empty() &&
         std::strncmp(uri, app.origin.c_str(), app.origin.size()) == 0;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: what the last one waited for is dropped unanswered.
  forgetPage(false);
  if (app.fd < 0 || !isAppPage(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* callFunction =
      jsc_value_new_function(context, "call", G_CALLBACK(call), nullptr, nullptr, G_TYPE_BOOLEAN, 2,
                             G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* listenFunction = jsc_value_new_function(context, "listen", G_CALLBACK(listen), nullptr,
                                                    nullptr, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE);
  jsc_value_object_set_property(native, "call", callFunction);
  jsc_value_object_set_property(native, "listen", listenFunction);
  jsc_context_set_value(context, "__quorelNative", native);
  g_object_unref(listenFunction);
  g_object_unref(callFunction);
  g_object_unref(native);
  g_object_unref(context);
}

bool connectTo(const char* path, const char* secret) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  app.fd = fd;
  if (!writeFrame(encodeFrame(FrameKind::kHello, 0, secret))) return false;
  app.read_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  onReadable, nullptr);
  return true;
}

}  // namespace

// The app's start-up data: (socket path, secret, the origin of its pages).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(sss)"))) return;
  const char* path = nullptr;
  const char* secret = nullptr;
  const char* origin = nullptr;
  g_variant_get(variant, "(&s&s&s)", &path, &secret, &origin);
  app.origin = origin;
  if (!connectTo(path, secret)) {
    g_warning("quorel: cannot link to the app at %s; calls go through the web view's messages",
              path);
    return;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}

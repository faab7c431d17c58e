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
using quorel::host::page_link::Outbox;

// What may wait for the app to read it before the link is given up.
constexpr std::size_t kMaxOutbox = std::size_t{256} << 20;
constexpr const char* kLinkLost =
    R"({"error":{"code":"CHANNEL_ERROR","message":"the link to the app is gone"}})";

struct Link {
  int fd = -1;
  std::string origin;  // the app's pages: the only ones given the link
  FrameReader reader;
  Outbox outbox{kMaxOutbox};
  guint read_source = 0;
  guint write_source = 0;
  std::uint32_t next_call = 1;
  // The settle functions of calls still unanswered, and the page's receiver
  // of events; both belong to the page now shown and go with it.
  std::unordered_map<std::uint32_t, JSCValue*> pending;
  JSCValue* receiver = nullptr;
};

Link appLink;  // this process's link to the app

void runAndForget(JSCValue* function, const std::string& text) {
  // Held for the call: the callback may call or listen, and the link let go
  // of it on the way.
  g_object_ref(function);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(function)));
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
  if (result) g_object_unref(result);
  // A throwing callback is the page's own fault; it must not stick to the
  // context and fail the next call from here.
  jsc_context_clear_exception(context);
  g_object_unref(context);
  g_object_unref(function);
}

// The app closed its end (as when it quits): nothing to warn about.
bool appClosed(int error) {
  return error == EPIPE || error == ECONNRESET;
}

void forgetPage(bool tellCalls) {
  auto pending = std::move(appLink.pending);
  appLink.pending.clear();
  for (auto& [call, settle] : pending) {
    if (tellCalls) runAndForget(settle, kLinkLost);
    g_object_unref(settle);
  }
  if (appLink.receiver) g_object_unref(appLink.receiver);
  appLink.receiver = nullptr;
}

// `why` is null when the app closed its end, as it does when it quits.
void closeLink(const char* why) {
  if (appLink.fd < 0) return;
  if (appLink.read_source) g_source_remove(appLink.read_source);
  if (appLink.write_source) g_source_remove(appLink.write_source);
  appLink.read_source = appLink.write_source = 0;
  ::close(appLink.fd);
  appLink.fd = -1;
  appLink.outbox.clear();
  if (why) {
    g_warning("quorel: the link to the app failed (%s); calls go through the web view's messages",
              why);
  }
  forgetPage(true);
}

// A failed send: quietly when the app closed its end.
void closeAfter(Outbox::Status status) {
  if (status == Outbox::Status::kFull)
    closeLink("the app stopped reading");
  else
    closeLink(appClosed(errno) ? nullptr : g_strerror(errno));
}

gboolean onWritable(gint, GIOCondition, gpointer) {
  const Outbox::Status status = appLink.outbox.flush(appLink.fd);
  if (status == Outbox::Status::kWaiting) return G_SOURCE_CONTINUE;
  appLink.write_source = 0;
  if (status != Outbox::Status::kSent) closeAfter(status);
  return G_SOURCE_REMOVE;
}

bool writeFrame(const std::string& frame) {
  if (appLink.fd < 0) return false;
  const Outbox::Status status = appLink.outbox.send(appLink.fd, frame);
  if (status == Outbox::Status::kWaiting && !appLink.write_source)
    appLink.write_source = g_unix_fd_add(appLink.fd, G_IO_OUT, onWritable, nullptr);
  if (status == Outbox::Status::kSent || status == Outbox::Status::kWaiting) return true;
  closeAfter(status);
  return false;
}

void take(Frame& frame) {
  if (frame.kind == FrameKind::kAnswer) {
    auto found = appLink.pending.find(frame.call);
    if (found == appLink.pending.end()) return;  // a call of a page no longer shown
    JSCValue* settle = found->second;
    appLink.pending.erase(found);
    runAndForget(settle, frame.text);
    g_object_unref(settle);
  } else if (frame.kind == FrameKind::kEvent && appLink.receiver) {
    runAndForget(appLink.receiver, frame.text);
  }
}

gboolean onReadable(gint, GIOCondition, gpointer) {
  char chunk[64 * 1024];
  // A bounded share of the page's thread per turn of its loop: a stream of
  // events must not keep it from painting and taking input.
  for (int turn = 0; turn < 16; ++turn) {
    const ssize_t got = ::recv(appLink.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    const char* why = got < 0 && !appClosed(errno) ? g_strerror(errno) : nullptr;
    if (got > 0) {
      appLink.reader.feed(chunk, static_cast<std::size_t>(got));
      while (auto frame = appLink.reader.next()) {
        take(*frame);
        if (appLink.fd < 0) return G_SOURCE_REMOVE;  // a callback's call found the link gone
      }
      if (!appLink.reader.failed()) continue;
      why = "a frame out of step";
    }
    appLink.read_source = 0;
    closeLink(why);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean call(const char* text, JSCValue* settle, gpointer) {
  if (appLink.fd < 0 || !text || !settle || !jsc_value_is_function(settle)) return FALSE;
  const std::size_t length = std::strlen(text);
  if (length > kMaxFrameText) return FALSE;
  std::uint32_t number = appLink.next_call++;
  if (number == 0) number = appLink.next_call++;
  if (!writeFrame(encodeFrame(FrameKind::kCall, number, {text, length}))) return FALSE;
  appLink.pending.emplace(number, JSC_VALUE(g_object_ref(settle)));
  return TRUE;
}

gboolean listen(JSCValue* receive, gpointer) {
  if (appLink.fd < 0 || !receive || !jsc_value_is_function(receive)) return FALSE;
  // Events go to this process once its page takes them.
  if (!appLink.receiver && !writeFrame(encodeFrame(FrameKind::kListening, 0, {}))) return FALSE;
  if (appLink.receiver) g_object_unref(appLink.receiver);
  appLink.receiver = JSC_VALUE(g_object_ref(receive));
  return TRUE;
}

bool isAppPage(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return uri && !appLink.origin.empty() &&
         std::strncmp(uri, appLink.origin.c_str(), appLink.origin.size()) == 0;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: what the last one waited for is dropped unanswered.
  forgetPage(false);
  if (appLink.fd < 0 || !isAppPage(frame)) return;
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
  // The secret first, before anything can wait in the outbox.
  const std::string hello = encodeFrame(FrameKind::kHello, 0, secret);
  if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  appLink.fd = fd;
  appLink.read_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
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
  appLink.origin = origin;
  if (!connectTo(path, secret)) {
    g_warning("quorel: cannot link to the app at %s; calls go through the web view's messages",
              path);
    return;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}

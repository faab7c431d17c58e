#include "host/desktop/app_scheme.h"

#include <gio/gio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host/common/web_root.h"

namespace quorel::host {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer userData) {
  const auto& webRoot = *static_cast<const std::filesystem::path*>(userData);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::filesystem::path> file;
  if (isAppUri(uri)) file = resolveWebFile(webRoot, uri + std::strlen(kAppOrigin));
  std::string body;
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) file.reset();
  }
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the web root");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // A bare MIME type. No "nosniff" here: WebKitGTK then refuses stylesheets
  // of a custom scheme, and every byte this scheme serves is our own bundle.
  std::string type = contentTypeFor(*file);
  type = type.substr(0, type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              contentSecurityPolicy("").c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool isAppUri(const char* uri) {
  if (!uri) return false;
  const std::size_t n = std::strlen(kAppOrigin);
  return std::strncmp(uri, kAppOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

void registerAppScheme(WebKitWebContext* context, const std::filesystem::path& webRoot) {
  webkit_web_context_register_uri_scheme(
      context, kAppScheme, &serve, const_cast<void*>(static_cast<const void*>(&webRoot)), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure origin of its own: modules load, and the page counts as a secure
  // context like an https page would.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace quorel::host

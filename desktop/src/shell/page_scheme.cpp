/*
 * Answers page requests from resources built into the executable. The handler maps the URI to a
 * page file, looks up its bytes and finishes the request with a stream and headers; an unknown URI
 * or a missing resource ends in a not-found error.
 */
#include "shell/page_scheme.hpp"

#include <string>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "depthdeck/log.hpp"
#include "shell/gobject_ptr.hpp"
#include "backend/page_files.hpp"

namespace depthdeck::shell {
namespace {

void fail(WebKitURISchemeRequest* request, const char* uri) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", uri));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto file = page_file_for_uri(uri != nullptr ? uri : "");
    if (!file) {
        fail(request, uri);
        return;
    }
    GErrorPtr error;
    GBytesPtr bytes(g_resources_lookup_data(file->resource_path.c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
    // A null result means the lookup filled in the error, so its message can be read below.
    if (!bytes) {
        logging::target(logging::kGui)->error("Page file {} missing from the bundle: {}",
                                              file->resource_path, error.get()->message);
        fail(request, uri);
        return;
    }
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    // Both constructors return a reference the caller owns, hence adopt; the stream keeps its own
    // reference to the bytes, so the local owners can let go on return.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
    // Kept as a raw pointer because the response becomes its owner; an owning wrapper here would
    // release it twice.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kPageScheme, &serve, nullptr, nullptr);
    // Secure makes WebKit treat the scheme much like HTTPS, and CORS-enabled lets cross-origin
    // requests to it be decided by the usual CORS checks.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace depthdeck::shell

// Serves the page's own origin ("depthdeck://app/...") from the resource bundle compiled into
// the executable, every response carrying the page's content security policy.
// Thread-safety: main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace depthdeck::shell {

// Registers the "depthdeck" scheme on `context` as a secure origin served from the bundle.
void register_page_scheme(WebKitWebContext* context);

}  // namespace depthdeck::shell

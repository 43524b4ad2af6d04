#pragma once
// The page files compiled into the program (a compressed GResource).

#include <memory>
#include <string_view>

#include <glib.h>

namespace ostrane_gui::shell {

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

// Makes the bundled page files known to GLib (once; safe to call again).
void register_page_resources();

// The content of one page file, by its path inside the page folder ("index.html",
// "flags/us.svg"), uncompressed; empty when there is no such file.
BytesPtr lookup_page_file(std::string_view relative_path);

}  // namespace ostrane_gui::shell

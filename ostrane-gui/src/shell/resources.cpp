#include "resources.hpp"

#include <gio/gio.h>

#include <mutex>
#include <string>

extern "C" void ostrane_ui_register_resource(void);

namespace ostrane_gui::shell {

void register_page_resources() {
  static std::once_flag once;
  std::call_once(once, [] { ostrane_ui_register_resource(); });
}

BytesPtr lookup_page_file(std::string_view relative_path) {
  register_page_resources();
  std::string path = OSTRANE_UI_RESOURCE_PREFIX;
  path += '/';
  path += relative_path;
  // Every registered bundle under the prefix is searched, so a test program can add
  // pages of its own beside the real ones.
  return BytesPtr(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

}  // namespace ostrane_gui::shell

#pragma once
// Whether the web view composites with the GPU. Where WebKit would composite in software
// (no DRI render node, or a software GL renderer such as llvmpipe), accelerated
// compositing costs memory and a copy per frame for nothing, so it is turned off; where a
// GPU does the work it stays on.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace ostrane_gui::shell {

struct CompositingChoice {
  bool accelerated = false;
  std::string reason;  // said in the start-up log
};

// What the machine offers, as the rule reads it.
struct CompositingFacts {
  std::string forced;            // OSTRANE_COMPOSITING: "on", "off" or empty
  bool webkit_disabled = false;  // WEBKIT_DISABLE_COMPOSITING_MODE set (not "0")
  bool render_node = false;      // a /dev/dri/renderD* node exists
  std::string gl_renderer;       // GL_RENDERER of a context on it; empty when none was made
};

// The rule, without touching the machine.
CompositingChoice choose_compositing(const CompositingFacts& facts);

// Reads the environment, looks for a render node and, only when there is one, asks EGL
// for the renderer's name.
CompositingFacts probe_compositing();

// Decides once per process (logging the choice and why) and applies it to `settings`.
void apply_compositing(WebKitSettings* settings);

}  // namespace ostrane_gui::shell

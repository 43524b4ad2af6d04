/*
 * Decides whether WebKit composites on the GPU and applies that to the view's settings. The work
 * is split in two: probe_compositing gathers facts from the environment, /dev/dri and EGL, and
 * choose_compositing turns them into a decision with a reason. apply_compositing runs both once
 * and reuses the result for later settings objects.
 */
#include "compositing.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ostrane_core/log.hpp"

namespace ostrane_gui::shell {
namespace {

auto log() {
  return ostrane_core::logger("ostrane_gui::shell");
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Matches substrings, since a driver may add details around its name: "llvmpipe (LLVM 15)" still
// counts as software.
bool software_renderer(std::string_view renderer) {
  const std::string r = lower(renderer);
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"}) {
    if (r.find(name) != std::string::npos) return true;
  }
  return false;
}

bool has_render_node() {
  std::error_code ec;
  // With the error code overload, a missing or unreadable /dev/dri gives an empty loop instead of
  // an exception, and so counts as no render node.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    // rfind with position 0 is a prefix test: "renderD128" matches, "card0" does not.
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// The renderer of a throw-away EGL context on the default display, or empty.
std::string egl_renderer() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return {};
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return {};
  std::string renderer;
  // Asks for a config that can back an off-screen pbuffer and an OpenGL ES 2 context, so no window
  // is needed for the probe.
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) &&
      eglChooseConfig(display, config_attribs, &config, 1, &configs) && configs > 0) {
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    if (context != EGL_NO_CONTEXT) {
      // One pixel is enough: nothing is drawn, the surface just lets the context be made current,
      // which glGetString needs.
      const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attribs);
      if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
        if (const auto* name = glGetString(GL_RENDERER)) {
          // Copies the name while the context is current, because the string belongs to GL.
          renderer = reinterpret_cast<const char*>(name);
        }
        // Unbinds before the destroy calls below; EGL defers destroying a surface or context that
        // is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
      eglDestroyContext(display, context);
    }
  }
  // Drops EGL's per-thread state, including the ES API binding chosen above, so the probe leaves
  // none of it on the calling thread.
  eglReleaseThread();
  return renderer;
}

}  // namespace

// The first matching rule wins: the program's own override beats WebKit's variable, which beats
// what the hardware offers. Any other forced value, such as "auto", falls through to detection.
CompositingChoice choose_compositing(const CompositingFacts& facts) {
  if (facts.forced == "on") return {true, "OSTRANE_COMPOSITING=on"};
  if (facts.forced == "off") return {false, "OSTRANE_COMPOSITING=off"};
  if (facts.webkit_disabled) return {false, "WEBKIT_DISABLE_COMPOSITING_MODE is set"};
  if (!facts.render_node) return {false, "no DRI render node: WebKit would composite in software"};
  if (facts.gl_renderer.empty()) return {false, "no GL context could be made on the render node"};
  if (software_renderer(facts.gl_renderer)) {
    return {false, "software GL renderer " + facts.gl_renderer};
  }
  return {true, "GPU renderer " + facts.gl_renderer};
}

CompositingFacts probe_compositing() {
  CompositingFacts facts;
  // Lower-cased because the rule compares exactly, so "ON" works as "on".
  if (const char* forced = std::getenv("OSTRANE_COMPOSITING")) facts.forced = lower(forced);
  if (const char* off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) {
    // Set but empty, or exactly "0", counts as not disabled.
    facts.webkit_disabled = *off != '\0' && std::string_view(off) != "0";
  }
  // The rule needs no more when the answer is already known: no GL is touched then.
  if (facts.forced == "on" || facts.forced == "off" || facts.webkit_disabled) return facts;
  facts.render_node = has_render_node();
  if (facts.render_node) facts.gl_renderer = egl_renderer();
  return facts;
}

void apply_compositing(WebKitSettings* settings) {
  static CompositingChoice choice;
  static std::once_flag once;
  std::call_once(once, [] {
    choice = choose_compositing(probe_compositing());
    log()->info("Accelerated compositing {}: {}", choice.accelerated ? "on" : "off", choice.reason);
  });
  // Runs on every call, outside the once block, so each settings object gets the policy while
  // probing and logging happen a single time.
  webkit_settings_set_hardware_acceleration_policy(
      settings, choice.accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace ostrane_gui::shell

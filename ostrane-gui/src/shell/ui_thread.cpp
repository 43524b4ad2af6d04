/*
 * Uses ownership of GLib's default main context as the mark of the UI thread: one thread claims
 * it, posted functions run under it, and that same thread must release it.
 */
#include "ui_thread.hpp"

#include <glib.h>

#include <exception>

#include "ostrane_core/log.hpp"

namespace ostrane_gui::shell {
namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // No exception may unwind into GLib's C frames, so both handlers end it here.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    ostrane_core::logger("ostrane_gui::shell")->error("UI task failed: {}", e.what());
  } catch (...) {
    ostrane_core::logger("ostrane_gui::shell")->error("UI task failed: unknown exception");
  }
  // GLib calls again while the result is TRUE; this value makes a post run once, after which
  // free_posted deletes the heap copy.
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void claim_ui_thread() {
  if (!g_main_context_acquire(g_main_context_default())) {
    ostrane_core::logger("ostrane_gui::shell")
        ->error("The main context is owned by another thread; UI calls may run there");
  }
}

void release_ui_thread() {
  g_main_context_release(g_main_context_default());
}

bool on_ui_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

void post_to_ui(std::function<void()> fn) {
  if (!fn) return;
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(fn)), free_posted);
}

}  // namespace ostrane_gui::shell

#pragma once
// The application shell: one GTK window with the page in a web view, the command and
// event bridge, and the window operations. The only entry point is run_shell().

#include <functional>
#include <memory>
#include <string>

#include "js_bridge.hpp"
#include "ostrane_core/result.hpp"
#include "shared/events.hpp"
#include "shared/shared_state.hpp"
#include "shared/version.hpp"

namespace ostrane_gui::shell {

struct ShellConfig {
  // Every command call of the page. Called on the GTK thread; must return quickly and
  // answer through the reply, from any thread, exactly once (see js_bridge.hpp).
  InvokeHandler invoke;
  // Called once on the GTK thread after the window and the view exist and before the
  // page is loaded or any event is processed. `events` delivers events to the page from
  // any thread; `window` carries out window operations from any thread.
  std::function<void(std::shared_ptr<EventSink> events, std::shared_ptr<WindowOps> window)> setup;
  // Called once on the GTK thread after the window has closed and the event loop has
  // ended, before run_shell() returns; free to block for a short while.
  std::function<void()> on_close;
  // Called on the GTK thread with an http or https address from a link the user clicked
  // to open in a new window; must return quickly.
  std::function<void(const std::string&)> open_external;
  // The page file shown in the window.
  std::string start_page = "index.html";
  // The application id: one running instance per id.
  std::string application_id = kApplicationId;
  // When not empty, this run cannot be handed to an instance that already runs (what it
  // was asked to do would silently not happen): the call then fails with this text.
  std::string refused_when_running;
};

// Builds the application (id config.application_id), its window "main" (title kProductName,
// 1200 x 800, at least 900 x 400) and runs the event loop on the calling thread until
// the window closes. SIGINT and SIGTERM close the window the same way.
//
// The calling thread owns GLib's default main context from then on, also after the
// return: answers and events handed over after the loop has ended are dropped, never
// carried out on another thread.
//
// Errors: no display to open, or the application failed to register or run. When
// another instance already runs, its window is raised and the call returns success
// without calling setup or on_close; with refused_when_running set, nothing is raised
// and the call fails with that text instead.
ostrane_core::Status run_shell(ShellConfig config);

// The shell's rejection of a command name the handler does not know.
ostrane_core::Error unknown_command(const std::string& name);

}  // namespace ostrane_gui::shell

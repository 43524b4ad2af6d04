#pragma once
// The one way onto the GTK thread. GTK and WebKit objects are touched only there; every
// other thread hands a function over with post_to_ui().

#include <functional>

namespace ostrane_gui::shell {

// Makes the calling thread the UI thread: it takes ownership of GLib's default main
// context and keeps it until release_ui_thread(). Holding the context for the whole run
// matters: g_main_context_invoke() runs a function on the calling thread whenever that
// thread can acquire the context, which would let a runtime thread touch GTK while the
// main thread is between loop runs (during setup or shutdown).
void claim_ui_thread();
void release_ui_thread();

// True on the thread that called claim_ui_thread() (and still holds the context).
bool on_ui_thread();

// Runs fn on the UI thread: at once when called there, else from the main loop, in the
// order of the calls. Exceptions thrown by fn are logged and dropped. Functions posted
// after the loop has ended never run (they are freed with the process).
void post_to_ui(std::function<void()> fn);

}  // namespace ostrane_gui::shell

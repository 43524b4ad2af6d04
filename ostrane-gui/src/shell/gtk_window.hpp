#pragma once
// The application window and the window operations the commands use.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/shared_state.hpp"

namespace ostrane_gui::shell {

inline constexpr const char* kMainWindowLabel = "main";
// The application action a notification's click activates, with the symbol as its target.
inline constexpr const char* kShowSymbolAction = "show-symbol";

struct WindowConfig {
  std::string label = kMainWindowLabel;
  std::string title;
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 400;
};

// The window's widgets, valid until the window is destroyed. GTK thread only.
struct WindowHandles {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// A window of the application with the desktop's own frame, not kept on top.
GtkWindow* create_app_window(GtkApplication* app, const WindowConfig& config);

// Window operations from any thread, carried out on the GTK thread. After the window
// has gone they do nothing.
class GtkWindowOps : public WindowOps {
 public:
  explicit GtkWindowOps(std::shared_ptr<WindowHandles> handles) : handles_(std::move(handles)) {}
  void set_always_on_top(bool on_top) override;
  void close() override;
  void open_devtools() override;
  void set_title(const std::string& title) override;
  void show_notification(const std::string& id, const std::string& title, const std::string& body,
                         const std::string& symbol) override;
  void choose_save_path(const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> done) override;

 private:
  std::shared_ptr<WindowHandles> handles_;
};

}  // namespace ostrane_gui::shell

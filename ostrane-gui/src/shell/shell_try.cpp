// A stand-in program for driving the shell through WebDriver: stub commands answered
// from worker threads, events emitted from worker threads, and a page of its own
// ("try.html", bundled beside the real page files).
//
// Commands:
//   get_version                  the version text, answered at once on the GTK thread
//   echo {any}                   the argument object, from a worker thread
//   needs_symbol {symbol}        the symbol; the usual argument error when it is missing
//   fail {text}                  rejects with `text`
//   drop                         never answers (the shell rejects it for us)
//   emit {name, count}           emits count events {seq, symbol} from one worker thread
//   set_always_on_top {enabled}, set_title {title}, open_devtools, close_window
// Every second a "new-alert" event is emitted for the page's counter.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ostrane_core/log.hpp"
#include "shared/args.hpp"
#include "shared/version.hpp"
#include "shell.hpp"

extern "C" void ostrane_try_page_register_resource(void);

namespace {

using nlohmann::json;
using ostrane_core::Error;
using ostrane_core::Result;
using ostrane_gui::CommandReply;
using ostrane_gui::PageValue;
using ostrane_gui::required_arg;
namespace shell = ostrane_gui::shell;

struct TryApp {
  boost::asio::thread_pool pool{2};
  std::shared_ptr<ostrane_gui::EventSink> events;
  std::shared_ptr<ostrane_gui::WindowOps> window;
  std::atomic<bool> stopping{false};
  std::thread ticker;
};

void run_command(TryApp& app, const std::string& name, const json& args,
                 const CommandReply& reply) {
  if (name == "echo") {
    reply(PageValue(args));
  } else if (name == "needs_symbol") {
    auto symbol = required_arg<std::string>(args, "symbol", name);
    if (!symbol) return reply(Error{symbol.error()});
    reply(PageValue(*symbol));
  } else if (name == "fail") {
    auto text = required_arg<std::string>(args, "text", name);
    reply(Error{text ? *text : text.error()});
  } else if (name == "emit") {
    auto event = required_arg<std::string>(args, "name", name);
    auto count = required_arg<std::int64_t>(args, "count", name);
    if (!event) return reply(Error{event.error()});
    if (!count) return reply(Error{count.error()});
    for (std::int64_t i = 0; i < *count; ++i)
      app.events->emit(*event, PageValue{{"seq", i}, {"symbol", "SEQ" + std::to_string(i)}});
    reply(PageValue(nullptr));
  } else if (name == "set_always_on_top") {
    auto enabled = required_arg<bool>(args, "enabled", name);
    if (!enabled) return reply(Error{enabled.error()});
    app.window->set_always_on_top(*enabled);
    reply(PageValue(nullptr));
  } else if (name == "set_title") {
    auto title = required_arg<std::string>(args, "title", name);
    if (!title) return reply(Error{title.error()});
    app.window->set_title(*title);
    reply(PageValue(nullptr));
  } else if (name == "open_devtools") {
    app.window->open_devtools();
    reply(PageValue(nullptr));
  } else if (name == "close_window") {
    app.window->close();
    reply(PageValue(nullptr));
  } else {
    reply(shell::unknown_command(name));
  }
}

}  // namespace

int main() {
  ostrane_core::install_logger();
  auto log = ostrane_core::logger("ostrane_gui::shell_try");
  log->info("Starting the shell check program");
  ostrane_try_page_register_resource();

  TryApp app;
  shell::ShellConfig config;
  config.start_page = "try.html";
  config.invoke = [&app](std::string name, json args, CommandReply reply) {
    if (name == "get_version") return reply(PageValue(ostrane_gui::kVersion));
    if (name == "drop") return;
    boost::asio::post(
        app.pool, [&app, name = std::move(name), args = std::move(args), reply = std::move(reply)] {
          run_command(app, name, args, reply);
        });
  };
  config.setup = [&app](std::shared_ptr<ostrane_gui::EventSink> events,
                        std::shared_ptr<ostrane_gui::WindowOps> window) {
    app.events = std::move(events);
    app.window = std::move(window);
    app.window->set_title(std::string(ostrane_gui::kProductName) + " v" + ostrane_gui::kVersion);
    app.ticker = std::thread([&app] {
      double price = 10.0;
      while (!app.stopping.load()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        price += 0.25;
        app.events->emit("new-alert", PageValue{{"symbol", "TRY"}, {"price", price}});
      }
    });
  };
  config.on_close = [&app] {
    app.stopping = true;
    if (app.ticker.joinable()) app.ticker.join();
    app.pool.join();
    ostrane_core::logger("ostrane_gui::shell_try")->info("Shell check program closed");
  };

  auto status = shell::run_shell(std::move(config));
  if (!status) {
    std::cerr << "Failed to run the shell check program: " << status.error() << "\n";
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

#pragma once
// The command table: the page's named commands, matched in a fixed order.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "ostrane_core/result.hpp"

namespace ostrane_gui {

// Every command name, in the order the table tests them.
const std::vector<std::string_view>& command_names();

// Starts one command. `get_version` is answered at once on the calling thread; every
// other command runs as its own task on the state's executor and replies when done
// (from a runtime thread). Returns false, without replying, for an unknown name: the
// shell rejects those with its own text.
bool invoke_command(const std::shared_ptr<AppState>& state, const std::string& name,
                    nlohmann::json args, CommandReply reply);

}  // namespace ostrane_gui

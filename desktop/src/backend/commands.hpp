// The page commands: each takes the JSON argument object and replies with a JSON value or an
// error text. Argument problems are rejected before the command body runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"

namespace depthdeck {

struct CommandReply {
    bool ok = true;
    std::string text;  // compact JSON of the reply when ok, else the error text
};

// Runs command `name` with `args`. Unknown names are answered with an error of the shell's own.
asio::awaitable<CommandReply> dispatch_command(std::shared_ptr<AppHandle> app,
                                               std::shared_ptr<AppState> state,
                                               std::string name, boost::json::value args);

}  // namespace depthdeck

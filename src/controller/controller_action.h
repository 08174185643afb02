#pragma once

#include <optional>
#include <string>

// A command from an HTTP worker on its way to the GUI thread: "select" (with the section index),
// "play" or "stop".
struct ControllerAction {
    std::string kind;
    std::optional<long long> value;
};

#pragma once

#include <string>
#include <vector>

#include "tests/support/locations.hpp"
#include "tests/support/tools.hpp"

namespace zorv::test {

/// A loopback server of peers.py in one of its modes.
inline LocalServer socket_peer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {python, source_dir + "/tests/downloader/engine/lumoproxy/socket/peers.py"});
    return LocalServer(std::move(arguments));
}

}  // namespace zorv::test

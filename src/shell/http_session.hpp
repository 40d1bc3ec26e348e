// One HTTP connection to the server: the page's files, the launch and window-code exchanges,
// and the upgrade of /ipc to the page's WebSocket session.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "shell/server_parts.hpp"

namespace velkor::shell::server_parts {

// Serves an accepted connection; its slot in the count is taken here.
void start_http_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Core> core);

}  // namespace velkor::shell::server_parts

// A page's WebSocket connection at /ipc: its calls in, its answers, events and binary
// frames out, under the read gate and the quiet limit.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "shell/server_parts.hpp"

namespace velkor::shell::server_parts {

// Takes over an upgraded HTTP connection. One that is not `admitted` is told so by its close
// code at once and runs nothing.
void start_ws_session(boost::asio::ip::tcp::socket socket, ConnectionSlot slot, std::shared_ptr<Core> core,
                      std::string window, bool admitted, bool own_browser,
                      boost::beast::http::request<boost::beast::http::string_body> req);

}  // namespace velkor::shell::server_parts

// Connections over plain TCP.

#include "service/http_connection.h"

namespace quintora::service::serving {

// Hands an accepted socket to a shared connection, which outlives this call because the read that
// start() leaves pending holds it.
void startConnection(Server& server, tcp::socket socket, std::string peer, bool extraListener) {
    std::make_shared<HttpConnection<beast::tcp_stream>>(
        server, beast::tcp_stream(std::move(socket)), std::move(peer), extraListener)
        ->start();
}

}  // namespace quintora::service::serving

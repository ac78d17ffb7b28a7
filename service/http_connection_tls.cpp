// Connections over TLS.

#include <boost/beast/ssl.hpp>

#include "service/http_connection.h"

namespace quintora::service::serving {

// Wraps the accepted socket in a TLS stream; start() handshakes within the head deadline before
// any request is read, and a failed handshake lets the connection go.
void startTlsConnection(Server& server, tcp::socket socket, asio::ssl::context& tls,
                        std::string peer, bool extraListener) {
    using Stream = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<HttpConnection<Stream>>(server, Stream(std::move(socket), tls),
                                             std::move(peer), extraListener)
        ->start();
}

}  // namespace quintora::service::serving

#pragma once
// The client side of the results service: what `quintora run --submit URL`
// does before and after its measurements.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "result/model.h"
#include "store/store.h"

namespace httplib {
class Client;
enum class Error;
}  // namespace httplib

namespace quintora::service {

// The service could not be reached, refused, or answered outside the protocol;
// the message says which, with the service's own reason when it gave one.
class ClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a request to url got no reply, in plain words with the URL:
// "connection refused (nothing listens at URL)", "the name HOST is not
// resolved", ... connectErrno is platform::connectError's answer for the
// URL's host and port.
std::string unreachableReason(httplib::Error error, int connectErrno, const std::string& url);

struct Submitted {
    std::int64_t id = 0;
    std::string url;  // the stored result's page: the service URL + /results/ID
};

class Client {
public:
    // "http://HOST[:PORT]" or "https://HOST[:PORT]", nothing after the port but
    // an optional "/". HTTPS checks the certificate against the system's
    // authorities (SSL_CERT_FILE or SSL_CERT_DIR name others).
    explicit Client(const std::string& url);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A fresh challenge; the runs' checksums follow from it by runChecksum.
    store::Challenge requestChallenge();
    Submitted submit(const std::string& challengeId, const result::Document& doc);

private:
    std::string base_;
    std::unique_ptr<httplib::Client> http_;
};

}  // namespace quintora::service

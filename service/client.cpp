#include "service/client.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/network.h"
#include "service/protocol.h"

namespace quintora::service {
namespace {

using nlohmann::json;

// Measurements take minutes; a request to the service takes well under a second.
constexpr time_t kConnectSeconds = 10;
constexpr time_t kReplySeconds = 60;

std::string baseOf(std::string url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        throw ClientError("the service URL must begin with http:// or https://: " + url);
    }
    if (url.ends_with("/")) url.pop_back();
    if (url.find('/', url.find("://") + 3) != std::string::npos) {
        throw ClientError("the service URL takes no path: " + url);
    }
    return url;
}

// The host of "http[s]://HOST[:PORT]", without an IPv6 address's brackets.
std::string hostOf(const std::string& base) {
    const std::string rest = base.substr(base.find("://") + 3);
    if (rest.starts_with("[")) return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.find(':'));
}

// Its port, the scheme's when it gives none (or one that is no number).
int portOf(const std::string& base) {
    const std::size_t colon = base.rfind(':');
    const std::string digits = base.substr(colon + 1);
    const bool given = colon > base.find("://") && !digits.empty() &&
                       digits.find_first_not_of("0123456789") == std::string::npos &&
                       digits.size() < 6;
    if (given) return std::stoi(digits);
    return base.starts_with("https://") ? 443 : 80;
}

// The body of a 2xx reply to request as JSON, or ClientError with the
// service's reason or why there was none.
json replyOf(const std::function<httplib::Result()>& request, const std::string& base,
             const std::string& what) {
    const httplib::Result r = request();
    if (!r) {
        // httplib 0.11 reports refused, unreachable and unresolved alike as
        // Error::Connection: one more attempt of our own tells them apart.
        const int connectErrno = r.error() == httplib::Error::Connection
                                     ? platform::connectError(hostOf(base), portOf(base),
                                                              static_cast<int>(kConnectSeconds))
                                     : 0;
        throw ClientError(what + ": " + unreachableReason(r.error(), connectErrno, base));
    }
    json body = json::parse(r->body, nullptr, /*allow_exceptions=*/false);
    if (r->status < 200 || r->status > 299) {
        std::string detail = body.is_object() && body.contains("error")
                                 ? body.value("error", "") + ": " + body.value("message", "")
                                 : "no reason given";
        throw ClientError(what + ": refused (" + std::to_string(r->status) + " " + detail + ")");
    }
    if (body.is_discarded()) throw ClientError(what + ": the reply is not JSON");
    return body;
}

}  // namespace

std::string unreachableReason(httplib::Error error, int connectErrno, const std::string& url) {
    using httplib::Error;
    switch (error) {
        case Error::Connection:
            if (connectErrno == platform::kUnresolved) {
                return "the name " + hostOf(url) + " is not resolved";
            }
            if (connectErrno == ECONNREFUSED) {
                return "connection refused (nothing listens at " + url + ")";
            }
            if (connectErrno == ETIMEDOUT)
                return unreachableReason(Error::ConnectionTimeout, 0, url);
            if (connectErrno == 0) return "cannot connect to " + url;
            return "cannot connect to " + url + " (" + std::strerror(connectErrno) + ")";
        case Error::ConnectionTimeout:
            return "timed out connecting to " + url + " (no answer in " +
                   std::to_string(kConnectSeconds) + " s)";
        case Error::Read:
            return "no reply from " + url + " (it closed the connection or took over " +
                   std::to_string(kReplySeconds) + " s)";
        case Error::Write:
            return "the connection to " + url + " broke while sending";
        case Error::SSLConnection:
            return "the TLS handshake with " + url + " failed";
        case Error::SSLServerVerification:
            return "the certificate of " + url + " is not trusted";
        default:
            return "the request to " + url + " failed (" + httplib::to_string(error) + ")";
    }
}

Client::Client(const std::string& url)
    : base_(baseOf(url)), http_(std::make_unique<httplib::Client>(base_)) {
    if (!http_->is_valid()) throw ClientError("cannot use the service URL " + url);
    http_->set_connection_timeout(kConnectSeconds);
    http_->set_read_timeout(kReplySeconds);
    http_->set_write_timeout(kReplySeconds);
}

// Defined here, where httplib::Client is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
Client::~Client() = default;

store::Challenge Client::requestChallenge() {
    json body = replyOf([this] { return http_->Post("/api/v1/challenges"); }, base_,
                        "asking " + base_ + " for a challenge");
    try {
        return challengeFromJson(body);
    } catch (const ProtocolError& e) {
        throw ClientError("the challenge of " + base_ + ": " + e.what());
    }
}

Submitted Client::submit(const std::string& challengeId, const result::Document& doc) {
    const std::string text = submissionText(challengeId, doc);
    json body = replyOf([&] { return http_->Post("/api/v1/results", text, "application/json"); },
                        base_, "submitting to " + base_);
    if (!body.contains("id") || !body["id"].is_number_integer()) {
        throw ClientError("submitting to " + base_ + ": the reply holds no result id");
    }
    std::int64_t id = body["id"].get<std::int64_t>();
    return {id, base_ + "/results/" + std::to_string(id)};
}

}  // namespace quintora::service

/*
 * Talks to the results service over HTTP and turns each way a call can fail here into a
 * ClientError that names the step. The constructor reduces the URL to a bare scheme, host and
 * port, which prefixes the error texts and result links. Both calls pass their reply through one
 * check of transport, status and JSON before reading any field.
 */
#include "service/client.h"

#include <httplib.h>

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

// The body of a 2xx reply as JSON, or ClientError with the service's reason.
json replyOf(const httplib::Result& r, const std::string& what) {
    if (!r) throw ClientError(what + ": " + httplib::to_string(r.error()));
    json body = json::parse(r->body, nullptr, /*allow_exceptions=*/false);
    // The status is judged before the JSON: a proxy's HTML error page with status 502 is then
    // reported as a refusal with its code, not as a malformed reply.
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
    json body = replyOf(http_->Post("/api/v1/challenges"), "asking " + base_ + " for a challenge");
    try {
        return challengeFromJson(body);
    } catch (const ProtocolError& e) {
        throw ClientError("the challenge of " + base_ + ": " + e.what());
    }
}

Submitted Client::submit(const std::string& challengeId, const result::Document& doc) {
    json body = replyOf(
        http_->Post("/api/v1/results", submissionText(challengeId, doc), "application/json"),
        "submitting to " + base_);
    // contains() is false for anything but an object, so an array or a bare number ends in this
    // error too.
    if (!body.contains("id") || !body["id"].is_number_integer()) {
        throw ClientError("submitting to " + base_ + ": the reply holds no result id");
    }
    std::int64_t id = body["id"].get<std::int64_t>();
    return {id, base_ + "/results/" + std::to_string(id)};
}

}  // namespace quintora::service

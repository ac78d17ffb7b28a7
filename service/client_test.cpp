// Why the client got no reply, as a person reads it.
#include "service/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>

#include "platform/network.h"

namespace quintora::service {
namespace {

TEST(Client, SaysInPlainWordsWhyTheServiceDidNotAnswer) {
    using httplib::Error;
    const std::string url = "http://results.example:8080";
    const struct {
        Error error;
        int connectErrno;
        std::string said;
    } cases[] = {
        {Error::Connection, ECONNREFUSED,
         "connection refused (nothing listens at http://results.example:8080)"},
        {Error::Connection, platform::kUnresolved, "the name results.example is not resolved"},
        {Error::Connection, ETIMEDOUT,
         "timed out connecting to http://results.example:8080 (no answer in 10 s)"},
        {Error::Connection, EHOSTUNREACH,
         "cannot connect to http://results.example:8080 (No route to host)"},
        {Error::Connection, 0, "cannot connect to http://results.example:8080"},
        {Error::ConnectionTimeout, 0,
         "timed out connecting to http://results.example:8080 (no answer in 10 s)"},
        {Error::Read, 0,
         "no reply from http://results.example:8080 (it closed the connection or took over 60 "
         "s)"},
        {Error::SSLServerVerification, 0,
         "the certificate of http://results.example:8080 is not trusted"},
        {Error::Compression, 0, "the request to http://results.example:8080 failed (Compression)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unreachableReason(c.error, c.connectErrno, url), c.said);
    }
    EXPECT_EQ(unreachableReason(Error::Connection, platform::kUnresolved, "http://[::1]:9"),
              "the name ::1 is not resolved");
}

}  // namespace
}  // namespace quintora::service

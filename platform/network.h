#pragma once
// What a TCP connection attempt runs into.

#include <string>

namespace quintora::platform {

// Why a TCP connection to host:port cannot be made now: 0 when it can (and
// is closed again), kUnresolved when host (a name or a literal address) has
// no address, else the errno of the last address's connect (ETIMEDOUT past
// timeoutSeconds).
constexpr int kUnresolved = -1;
int connectError(const std::string& host, int port, int timeoutSeconds);

}  // namespace quintora::platform

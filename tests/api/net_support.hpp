#pragma once
// Shared set-up of the tests that talk to the fake organization server.
#include <cstdlib>

#include "api/client.hpp"
#include "fixtures/fake_server.hpp"

namespace qv::api::test {

// A client for the fake server that trusts its CA, with a short time limit.
inline HttpSettings fake_settings(const qv::testing::FakeOrgServer& server,
                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    HttpSettings s = agent_http_settings();
    s.timeout = timeout;
    s.extra_ca_file = server.certificates().ca_file;
    return s;
}

inline ServerUrl fake_url(const qv::testing::FakeOrgServer& server) {
    return parse_server_address(server.base_url()).value();
}

}  // namespace qv::api::test

#include <gtest/gtest.h>

#include "api/server_address.hpp"

namespace qv::api {
namespace {

const std::string kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";  // 43 characters

struct AddressCase {
    std::string input;
    std::optional<std::string> origin;  // expected text, or an error below
    InvitationLinkError error = InvitationLinkError::NotALink;
};

TEST(ServerAddress, OriginsAndRefusals) {
    const std::vector<AddressCase> cases = {
        {"https://org.example.com", "https://org.example.com/"},
        {"  https://org.example.com/  \n", "https://org.example.com/"},
        {"\u00a0https://org.example.com\u2003", "https://org.example.com/"},
        {"HTTPS://Org.EXAMPLE.com/", "https://org.example.com/"},
        {"https://org.example.com:443/", "https://org.example.com/"},
        {"https://org.example.com:8443/", "https://org.example.com:8443/"},
        {"https://org.example.com/some/path?q=1#frag", "https://org.example.com/"},
        {"https://b\u00fccher.example/", "https://xn--bcher-kva.example/"},
        {"https://B\u00dcCHER.example/", "https://xn--bcher-kva.example/"},
        {"https://[::1]:9443/x", "https://[::1]:9443/"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"},
        {"http://org.example.com/", std::nullopt, InvitationLinkError::NotHttps},
        {"ftp://org.example.com/", std::nullopt, InvitationLinkError::NotHttps},
        {"https://user@org.example.com/", std::nullopt, InvitationLinkError::NotALink},
        {"https://:secret@org.example.com/", std::nullopt, InvitationLinkError::NotALink},
        {"https://user:@org.example.com/", std::nullopt, InvitationLinkError::NotALink},
        {"http://user@org.example.com/", std::nullopt, InvitationLinkError::NotALink},
        {"mailto:someone@example.com", std::nullopt, InvitationLinkError::NotALink},
        {"org.example.com", std::nullopt, InvitationLinkError::NotALink},
        {"", std::nullopt, InvitationLinkError::NotALink},
        {"   ", std::nullopt, InvitationLinkError::NotALink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = parse_server_address(c.input);
        if (c.origin) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->text(), *c.origin);
            EXPECT_EQ(r->base(), c.origin->substr(0, c.origin->size() - 1));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ServerAddress, HostAndPortParts) {
    auto r = parse_server_address("https://Org.Example.com:8443/join");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host(), "org.example.com");
    EXPECT_EQ(r->port(), 8443);
    auto v6 = parse_server_address("https://[2001:db8::1]/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "[2001:db8::1]");
    EXPECT_FALSE(v6->port());
}

struct LinkCase {
    std::string link;
    std::optional<std::string> server;
    InvitationLinkError error = InvitationLinkError::NotALink;
};

TEST(InvitationLink, BothFormsAndEveryRefusal) {
    const std::string web = "https://org.example.com/join/" + kCode;
    const std::vector<LinkCase> cases = {
        // web form
        {web, "https://org.example.com/"},
        {"  " + web + "\n", "https://org.example.com/"},
        {web + "/", "https://org.example.com/"},
        {web + "//", "https://org.example.com/"},
        {web + "?utm=1#top", "https://org.example.com/"},
        {"https://org.example.com:8443/join/" + kCode, "https://org.example.com:8443/"},
        {"HTTPS://ORG.example.com/join/" + kCode, "https://org.example.com/"},
        {web + "/more", std::nullopt, InvitationLinkError::NotALink},
        {"https://org.example.com/join", std::nullopt, InvitationLinkError::NotALink},
        {"https://org.example.com/join/", std::nullopt, InvitationLinkError::IncompleteCode},
        {"https://org.example.com/Join/" + kCode, std::nullopt, InvitationLinkError::NotALink},
        {"https://org.example.com/x/join/" + kCode, std::nullopt, InvitationLinkError::NotALink},
        {"https://org.example.com/join/" + kCode.substr(1), std::nullopt, InvitationLinkError::IncompleteCode},
        {"https://org.example.com/join/" + kCode + "x", std::nullopt, InvitationLinkError::IncompleteCode},
        {"https://org.example.com/join/%41" + kCode.substr(1), std::nullopt, InvitationLinkError::IncompleteCode},
        {"https://org.example.com/join/" + kCode.substr(1) + "!", std::nullopt, InvitationLinkError::IncompleteCode},
        {"http://org.example.com/join/" + kCode, std::nullopt, InvitationLinkError::NotHttps},
        {"https://me@org.example.com/join/" + kCode, std::nullopt, InvitationLinkError::NotALink},
        {"mailto:join@example.com", std::nullopt, InvitationLinkError::NotALink},
        {"not a link", std::nullopt, InvitationLinkError::NotALink},
        // app form
        {"kestravon://enroll?server=https://org.example.com&token=" + kCode, "https://org.example.com/"},
        {"kestravon://enroll?token=" + kCode + "&server=https://org.example.com:8443/x",
         "https://org.example.com:8443/"},
        {"KESTRAVON://enroll?server=https://org.example.com&token=" + kCode, "https://org.example.com/"},
        {"kestravon://enroll?server=https%3A%2F%2Forg.example.com%3A9443&token=" + kCode,
         "https://org.example.com:9443/"},
        {"kestravon://enroll?server=+https://org.example.com+&token=" + kCode, "https://org.example.com/"},
        {"kestravon://enroll?&&server=https://a.example&server=https://b.example&token=" + kCode, "https://a.example/"},
        // only the host is looked at: a user name or a port beside it changes nothing
        {"kestravon://enroll:80?server=https://org.example.com&token=" + kCode, "https://org.example.com/"},
        {"kestravon://me@enroll?server=https://org.example.com&token=" + kCode, "https://org.example.com/"},
        {"kestravon://me:pw@enroll:8080/x?server=https://org.example.com&token=" + kCode, "https://org.example.com/"},
        {"kestravon://enroll@org.example.com?server=https://org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon://me@%65nroll:80?server=https://org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon://Enroll?server=https://org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon://join?server=https://org.example.com&token=" + kCode, std::nullopt, InvitationLinkError::NotALink},
        {"kestravon://%65nroll?server=https://org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon:///enroll?server=https://org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon://enroll?server=https://%5Bfe80::1%25eth0%5D&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon://enroll?token=" + kCode, std::nullopt, InvitationLinkError::NotALink},
        {"kestravon://enroll?server=https://org.example.com", std::nullopt, InvitationLinkError::NotALink},
        {"kestravon://enroll?server=http://org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotHttps},
        {"kestravon://enroll?server=https://u@org.example.com&token=" + kCode, std::nullopt,
         InvitationLinkError::NotALink},
        {"kestravon://enroll?server=https://org.example.com&token=" + kCode.substr(1), std::nullopt,
         InvitationLinkError::IncompleteCode},
        {"kestravon://enroll?server=https://org.example.com&token", std::nullopt, InvitationLinkError::IncompleteCode},
        // the server check comes before the token check
        {"kestravon://enroll?server=http://org.example.com&token=short", std::nullopt, InvitationLinkError::NotHttps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto r = parse_invitation_link(c.link);
        if (c.server) {
            ASSERT_TRUE(r.has_value()) << invitation_link_error_name(r.error());
            EXPECT_EQ(r->server.text(), *c.server);
            EXPECT_EQ(r->code, kCode);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(invitation_link_error_name(r.error()), invitation_link_error_name(c.error));
        }
    }
}

TEST(InvitationLink, ErrorSentences) {
    EXPECT_EQ(invitation_link_error_text(InvitationLinkError::NotALink),
              "Paste the full invitation link you received.");
    EXPECT_EQ(invitation_link_error_text(InvitationLinkError::NotHttps),
              "The invitation must use a secure https server address.");
    EXPECT_EQ(invitation_link_error_text(InvitationLinkError::IncompleteCode),
              "The invitation code is incomplete. Copy the whole link again.");
}

TEST(InvitationLink, QueryParamDecoding) {
    auto url = parse_url("kestravon://enroll?a=1+2%20x&b&c=%E2%9C%93&a=later");
    ASSERT_TRUE(url);
    EXPECT_EQ(query_param(*url, "a").value(), "1 2 x");
    EXPECT_EQ(query_param(*url, "b").value(), "");
    EXPECT_EQ(query_param(*url, "c").value(), "\u2713");
    EXPECT_FALSE(query_param(*url, "d"));
    auto no_query = parse_url("kestravon://enroll");
    ASSERT_TRUE(no_query);
    EXPECT_FALSE(query_param(*no_query, "a"));
}

}  // namespace
}  // namespace qv::api

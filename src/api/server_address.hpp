#pragma once
// The server-address rule lives in base (the store checks the saved address with it too);
// the api area names it as its own.
#include "base/server_address.hpp"

namespace qv::api {
using qv::invitation_link_error_name;
using qv::invitation_link_error_text;
using qv::InvitationLink;
using qv::InvitationLinkError;
using qv::is_invitation_code;
using qv::parse_invitation_link;
using qv::parse_server_address;
using qv::parse_url;
using qv::ParsedUrl;
using qv::query_param;
using qv::ServerUrl;
using qv::validate_server_url;
}  // namespace qv::api

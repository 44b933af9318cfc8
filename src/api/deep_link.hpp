#pragma once
// Invitation links that the desktop hands over (URL scheme "kestravon"): kept for the UI,
// announced to every window, and the popover shown.
#include <optional>
#include <string>
#include <string_view>

namespace qv::api {

class DeepLinkPort {
public:
    virtual ~DeepLinkPort() = default;
    // Replaces the pending link; a poisoned slot keeps nothing.
    virtual void set_pending_link(std::string link) = 0;
    // "enrollment-link" to every window with the link as a JSON string; failures ignored.
    virtual void emit_enrollment_link(const std::string& link) = 0;
    virtual void show_popover() = 0;
};

void forward_enrollment_link(DeepLinkPort& port, std::string link);

// The payload of "deep-link://new-url": a JSON array of URL texts. Only the first URL is
// forwarded; a payload that is not such an array is dropped.
void on_deep_link_urls(DeepLinkPort& port, std::string_view payload);

}  // namespace qv::api

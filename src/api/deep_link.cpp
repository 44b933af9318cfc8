#include "api/deep_link.hpp"

#include <vector>

#include "api/server_address.hpp"
#include "base/json.hpp"

namespace qv::api {

void forward_enrollment_link(DeepLinkPort& port, std::string link) {
    port.set_pending_link(link);
    port.emit_enrollment_link(link);
    port.show_popover();
}

void on_deep_link_urls(DeepLinkPort& port, std::string_view payload) {
    auto parsed = json::parse_strict(payload, json::Limits{64u << 10, 4});
    if (!parsed || !parsed->is_array()) return;
    std::vector<std::string> urls;
    for (const auto& item : *parsed) {
        if (!item.is_string()) return;
        auto url = parse_url(item.get_ref<const std::string&>());
        if (!url) return;
        urls.push_back(std::move(url->serialized));
    }
    if (urls.empty()) return;
    forward_enrollment_link(port, std::move(urls.front()));
}

}  // namespace qv::api

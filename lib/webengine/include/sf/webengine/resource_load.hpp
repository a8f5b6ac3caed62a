#pragma once
// One step of a resource load of a tab's page as WebKit's UI process sees it: the request
// started, its response arrived, it finished or it failed. Observation only: WebKit gives no
// way to hold, cancel or rewrite a load from these steps (blocking goes through the content
// filters). The headers are what WebKit hands the UI process, which may be fewer than went
// over the wire.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sf::webengine {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ResourceLoad {
    enum class Stage { Started, Redirected, Response, Finished, Failed };
    Stage stage = Stage::Started;
    // Numbers the load within the window, the same at each of its steps.
    std::uint64_t id = 0;
    std::string url;            // the request's address (after a redirect, the new one)
    std::string method;         // "GET" when WebKit names none
    bool main_resource = false; // the page's own document
    double time_ms = 0;         // when the step happened, milliseconds since the epoch
    HeaderList request_headers; // Started and Redirected
    HeaderList response_headers;// Response, Redirected (the redirect's), Finished; Failed after a response
    unsigned status = 0;        // Response, Redirected, Finished; Failed after a response
    std::string mime_type;      // Response, Finished; Failed after a response
    std::string redirect_url;   // Redirected: where it went
    std::string error;          // Failed (a load ends with Finished or Failed, never both)
    bool operator==(const ResourceLoad&) const = default;
};

}  // namespace sf::webengine

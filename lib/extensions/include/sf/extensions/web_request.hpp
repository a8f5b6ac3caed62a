#pragma once
// The webRequest events of extensions' background pages, made from the steps of a tab's
// resource loads that the web engine reports (webengine::ResourceLoad). They observe:
// WebKit's loads cannot be held, so a listener's answer (cancel, redirectUrl, changed
// headers) changes nothing; extensions block through their network rules.
//
// Wire form (one event per step and owner, for the owner's background page):
//   {"event":"webRequest","owner":O,"names":[NAME,...],"details":{...}}
// where NAME is each event the step fires, in order, that the page listens to, and the
// details carry requestId, url, method, frameId, parentFrameId, tabId, type, timeStamp,
// initiator / originUrl / documentUrl (the tab's page, for a sub-resource),
// requestHeaders / responseHeaders as [{name,value}], statusCode, statusLine,
// redirectUrl, error, fromCache.

#include <span>
#include <string>
#include <string_view>

#include "sf/base/json.hpp"
#include "sf/domain/session.hpp"
#include "sf/webengine/resource_load.hpp"

namespace sf::extensions {

// The event names of webRequest that the browser fires.
inline constexpr std::string_view kWebRequestEvents[] = {
    "onBeforeRequest", "onBeforeSendHeaders", "onSendHeaders", "onHeadersReceived", "onResponseStarted",
    "onBeforeRedirect", "onCompleted",        "onErrorOccurred",
};

// The events a step fires, in order (a redirect's onBeforeRedirect is followed by the new
// request's own; see web_request_steps).
std::span<const std::string_view> web_request_names(webengine::ResourceLoad::Stage stage);

// The resource type of the load as webRequest names it: "main_frame" for the page's own
// document; else read from the request's Accept header (a document is taken for a
// "sub_frame"), then from the address's file extension: "stylesheet", "image", "script",
// "font", "media"; "other" for anything else.
std::string_view web_request_type(const webengine::ResourceLoad& load);

// The details object of a step. `page_url` is the tab's current address (the initiator of
// a sub-resource).
base::json::Value web_request_details(domain::TabId tab, const webengine::ResourceLoad& load,
                                      std::string_view page_url);

}  // namespace sf::extensions

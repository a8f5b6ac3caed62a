#pragma once
// What the web views of a window report to the frame loop (the core's EngineEvent), and the
// page a message came from. Each WebKit occurrence gives exactly one event, sent on the
// window's event channel and followed by one call of the repaint hook.

#include "sf/application/engine_events.hpp"
#include "sf/domain/extensions.hpp"
#include "sf/domain/navigable_url.hpp"
#include "sf/domain/page_owner.hpp"
#include "sf/domain/session.hpp"
#include "sf/domain/page_view.hpp"
#include "sf/webengine/page_key.hpp"
#include "sf/webengine/resource_load.hpp"

namespace sf::webengine {

// The page of a view (a tab's, an extension's background page, or the pop-up panel).
using PageOwner = domain::PageOwner;
using PageProcessEnd = domain::PageProcessEnd;

// The events are the core's; the engine sends them under this name.
using EngineEvent = application::EngineEvent;

}  // namespace sf::webengine

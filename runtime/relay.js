// The user scripts' relay: one per frame that a user script may enter, in the user scripts'
// own isolated world, where the page's scripts cannot reach it or its message handler. The
// copies of the user scripts run in the page's world and hand it their requests as events
// on an element that only they and the relay hold (relayBridge, userscripts.js); it posts
// each on its handler and hands the reply back the same way.
//
// A page that got hold of such an element still gets nothing through: the relay forwards a
// text only when it begins with the secret of a user script the browser lists (`secrets`),
// is no longer than the browser reads (`maxText`), and it keeps at most RELAY_IN_FLIGHT
// requests unanswered, so that a script that asks in a loop waits for its answers instead
// of flooding the window. Everything here runs in the relay's own world, so it may use the
// builtins as they are.

const RELAY_IN_FLIGHT = 64;

function userScriptRelay(secrets, handlerName, maxText) {
  // Looked up when needed: the relay meets the copies of its frame even while the browser
  // has not registered its handler yet, so that no copy is left waiting for a relay (one
  // that waits would answer a page that announces itself as the relay).
  const post = (text) => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers ? handlers[handlerName] : undefined;
    if (!handler || typeof handler.postMessage !== "function") throw new Error("no bridge");
    return handler.postMessage(text);
  };
  const prefixes = secrets.map((secret) => '{"t":' + JSON.stringify(String(secret)) + ",");
  const met = new WeakSet();
  const queue = [];
  let head = 0;
  let inFlight = 0;

  // The browser's reply text: the handler promise's value, or the message it rejects with.
  function reply(element, text) {
    if (typeof text === "string") element.dispatchEvent(new CustomEvent("sf-relay-reply", { detail: text }));
  }

  function pump() {
    while (inFlight < RELAY_IN_FLIGHT && head < queue.length) {
      const { element, text } = queue[head];
      queue[head++] = undefined;
      if (head === queue.length) {
        queue.length = 0;
        head = 0;
      }
      let sent;
      try {
        sent = post(text);
      } catch (e) {
        continue;
      }
      inFlight++;
      Promise.resolve(sent).then(
        (value) => {
          inFlight--;
          reply(element, value);
          pump();
        },
        (error) => {
          inFlight--;
          reply(element, error && typeof error.message === "string" ? error.message : undefined);
          pump();
        }
      );
    }
  }

  function forward(element, text) {
    if (typeof text !== "string" || text.length > maxText) return;
    if (!prefixes.some((prefix) => text.startsWith(prefix))) return;
    queue.push({ element, text });
    pump();
  }

  document.addEventListener("sf-relay-hello", (event) => {
    const element = event.relatedTarget;
    // A copy's element never enters the document.
    if (!(element instanceof Element) || element.isConnected || met.has(element)) return;
    met.add(element);
    element.addEventListener("sf-relay-request", (request) => forward(element, request.detail));
    element.dispatchEvent(new Event("sf-relay-ready"));
  });
  document.dispatchEvent(new Event("sf-relay-here"));
}

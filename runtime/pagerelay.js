// The extension pages' relay and their console. No message handler lives in a page's own
// world: whatever runs there (a site an extension's page frames, an empty frame such a site
// makes while its address still loads, any number of them) could post to it, and WebKit
// turns whatever is posted into a value on the browser's main thread before anyone can look
// at it. An extension page's runtime and the engine's console script hand their texts to
// this relay instead, in the extension pages' own isolated world, which posts them on its
// handlers there. The relay runs only in the extension's own documents: on the `sf-ext`
// scheme, and with no frame of anyone else's around them (ownExtensionDocument); never in a
// web frame inside them nor in an empty frame (WebKit runs no user script in a frame's
// first empty document, and the relay asks the document's address again), nor in a page
// of the extension that a web frame framed. Only scripts of the same document can reach
// it (a frame of another origin cannot touch the document), and what reaches it is
// bounded before it is posted: texts only, none longer than `maxText` units, at most
// `textsPerSecond` texts and `unitsPerSecond` units a second; beyond those the runtime is
// told at once to wait (PAGE_RELAY_BUSY) or that its text is too long. Everything here
// runs in the relay's own world, so it may use the builtins as they are.
//
// The runtime and the console script meet the relay as the user scripts' copies meet
// theirs (relayBridge, userscripts.js): an element never put into the document, handed to
// the relay as the related target of a `<prefix>-hello` event; the relay announces itself
// with `<prefix>-here`. Requests are `<prefix>-request` events on the element; a refusal is
// a `<prefix>-refused` event the relay dispatches there before the request's event returns;
// replies are `<prefix>-reply` events; console lines `<prefix>-console` events.

const PAGE_RELAY = "sf-page-relay";
const PAGE_RELAY_BUSY = "sf-posted:busy";
const PAGE_RELAY_TOO_LONG = "sf-posted:too-long";
const PAGE_RELAY_RETRY_MS = 50;

// Whether this is an extension's own document: on the `sf-ext` scheme, and every frame
// around it of its own origin (its extension's pages, and the empty frames they fill).
// WebKit tells the scheme's server the view that asked, never the frame, so a page of the
// extension that a web page framed inside the extension's view comes with the runtime and
// its secret all the same, on an address the web page chose; what such a document hands
// over must go nowhere. The ancestors' origins are WebKit's, which no frame can set.
function ownExtensionDocument() {
  if (location.protocol !== "sf-ext:") return false;
  const ancestors = location.ancestorOrigins;
  if (!ancestors || typeof ancestors.length !== "number") return false;
  for (let i = 0; i < ancestors.length; i++) {
    if (ancestors[i] !== location.origin) return false;
  }
  return true;
}

function extensionPageRelay(handlerName, consoleName, maxText, textsPerSecond, unitsPerSecond, consoleLines, lineUnits) {
  if (!ownExtensionDocument()) return;
  // Looked up when needed: a tab gets the handler when an extension's page commits there.
  const handler = (name) => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const found = handlers ? handlers[name] : undefined;
    return found && typeof found.postMessage === "function" ? found : null;
  };
  const met = new WeakSet();
  let second = -Infinity;
  let texts = 0;
  let units = 0;
  // Texts the browser answered busy (several frames of the view together past its bound),
  // posted again, in order, before any other.
  const held = [];
  let holding = false;
  let lines = 0;

  function admit(length) {
    const now = Date.now();
    if (now - second >= 1000 || now < second) {
      second = now;
      texts = 0;
      units = 0;
    }
    if (texts >= textsPerSecond || units + length > unitsPerSecond) return false;
    texts++;
    units += length;
    return true;
  }

  function reply(element, text) {
    if (typeof text === "string") element.dispatchEvent(new CustomEvent(PAGE_RELAY + "-reply", { detail: text }));
  }

  // A request that was taken and can no longer be posted: answered with its error, as the
  // browser answers one.
  function fail(element, text, error) {
    try {
      const request = JSON.parse(text);
      const answer = { error, id: request.id };
      if (Object.prototype.hasOwnProperty.call(request, "ch")) answer.ch = request.ch;
      reply(element, JSON.stringify(answer));
    } catch (e) {
      // Not a request: nobody waits for it.
    }
  }

  function hold() {
    if (holding) return;
    holding = true;
    setTimeout(release, PAGE_RELAY_RETRY_MS);
  }

  function release() {
    holding = false;
    while (held.length > 0) {
      const next = held[0];
      if (!admit(next.text.length)) {
        hold();
        return;
      }
      held.shift();
      const refusal = post(next.element, next.text);
      if (refusal !== null) fail(next.element, next.text, refusal);
    }
  }

  function settled(element, text, answer) {
    if (answer === PAGE_RELAY_BUSY) {
      held.push({ element, text });
      hold();
      return;
    }
    reply(element, answer);
  }

  // Posts the text; the refusal, or null once it is on its way.
  function post(element, text) {
    const target = handler(handlerName);
    if (target === null) return "no bridge";
    let sent;
    try {
      sent = target.postMessage(text);
    } catch (e) {
      return "no bridge";
    }
    Promise.resolve(sent).then(
      (value) => settled(element, text, value),
      (error) => settled(element, text, error && typeof error.message === "string" ? error.message : undefined)
    );
    return null;
  }

  function take(element, text) {
    if (typeof text !== "string") return "only texts are posted";
    if (text.length > maxText) return PAGE_RELAY_TOO_LONG;
    if (held.length > 0 || !admit(text.length)) return PAGE_RELAY_BUSY;
    return post(element, text);
  }

  function log(text) {
    if (typeof text !== "string" || lines > consoleLines) return;
    lines++;
    const target = handler(consoleName);
    if (target === null) return;
    try {
      target.postMessage(text.slice(0, lineUnits));
    } catch (e) {
      // The log goes without this line.
    }
  }

  document.addEventListener(PAGE_RELAY + "-hello", (event) => {
    const element = event.relatedTarget;
    // A copy's element never enters the document.
    if (!(element instanceof Element) || element.isConnected || met.has(element)) return;
    met.add(element);
    element.addEventListener(PAGE_RELAY + "-request", (request) => {
      const refusal = take(element, request.detail);
      if (refusal !== null) element.dispatchEvent(new CustomEvent(PAGE_RELAY + "-refused", { detail: refusal }));
    });
    element.addEventListener(PAGE_RELAY + "-console", (line) => log(line.detail));
    element.dispatchEvent(new Event(PAGE_RELAY + "-ready"));
  });
  document.dispatchEvent(new Event(PAGE_RELAY + "-here"));
}

// The engine's console script, in the page's own world of the extension's documents (it
// must see the page's console.error): uncaught errors, unhandled rejections and
// console.error of an extension page go to the log through the relay, so that an extension
// that fails in a hidden page does not fail unseen. At most `lines` lines wait for the relay.
function extensionPageConsole(lineUnits, lines) {
  if (!ownExtensionDocument()) return;
  const $CustomEvent = CustomEvent;
  const $MouseEvent = MouseEvent;
  const $dispatchEvent = EventTarget.prototype.dispatchEvent;
  const $apply = Reflect.apply;
  const $String = String;
  const $slice = String.prototype.slice;
  const element = document.createElement(PAGE_RELAY);
  let met = false;
  const early = [];
  const hand = (line) => $apply($dispatchEvent, element, [new $CustomEvent(PAGE_RELAY + "-console", { detail: line })]);
  element.addEventListener(PAGE_RELAY + "-ready", () => {
    if (met) return;
    met = true;
    for (let i = 0; i < early.length; i++) hand(early[i]);
    early.length = 0;
  });
  const hello = () => {
    if (!met) $apply($dispatchEvent, document, [new $MouseEvent(PAGE_RELAY + "-hello", { relatedTarget: element })]);
  };
  document.addEventListener(PAGE_RELAY + "-here", hello);
  hello();
  const describe = (v) => {
    try {
      if (v && typeof v === "object" && typeof v.stack === "string" && v.stack) return $String(v) + "\n" + v.stack;
      return $String(v);
    } catch (e) {
      return "?";
    }
  };
  const say = (text) => {
    try {
      const line = $apply($slice, $String(text), [0, lineUnits]);
      if (met) hand(line);
      else if (early.length < lines) early[early.length] = line;
    } catch (e) {
      // Nothing else to tell.
    }
  };
  window.addEventListener("error", (e) => {
    say("uncaught " + (e.error !== undefined ? describe(e.error) : e.message) + " (" + e.filename + ":" + e.lineno + ")");
  });
  window.addEventListener("unhandledrejection", (e) => {
    say("unhandled rejection: " + describe(e.reason));
  });
  const original = console.error;
  console.error = function (...args) {
    say("console.error: " + args.map(describe).join(" "));
    return $apply(original, this, args);
  };
}

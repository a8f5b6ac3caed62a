// Sailing Fireflies page-script runtime: the core.
//
// Every script the browser puts into a page gets its own copy of this text, as the body
// of a function that defines TOKEN (the per-run token), CHANNEL (this copy's reply
// channel) and BRIDGE ("ipc" or "android"). Nothing of it is visible to the page except
// the reply hook window.__sfReply, which the first copy in a frame defines and the later
// ones register with.

// Requests waiting for their reply, by id.
const pending = new Map();
let nextId = 1;
// "content" until an extension page's boot sets "background" or "page".
let context = "content";
const isTop = (() => {
  try {
    return window.top === window;
  } catch (e) {
    return false;
  }
})();

function defineFixed(target, name, value) {
  Object.defineProperty(target, name, { value, writable: false, configurable: false, enumerable: false });
}

// Posts one request text through the bridge; throws "no bridge" when the page has none.
function postText(text) {
  if (BRIDGE === "android") {
    const bridge = window.SFBridge;
    if (!bridge || typeof bridge.call !== "function") throw new Error("no bridge");
    try {
      bridge.call(text);
    } catch (e) {
      throw new Error(String(e));
    }
    return;
  }
  const ipc = window.ipc;
  if (!ipc || typeof ipc.postMessage !== "function") throw new Error("no bridge");
  ipc.postMessage(text);
}

// The frame's reply hook: replies go to the function registered for their channel,
// events to the listeners of their owner. A page script can neither replace it nor
// listen on a channel it did not register.
function replyHook() {
  const existing = window.__sfReply;
  if (typeof existing === "function" && typeof existing.register === "function") return existing;
  const channels = new Map();
  const listeners = [];
  const hook = function (message) {
    if (!message || typeof message !== "object") return;
    if (Object.prototype.hasOwnProperty.call(message, "event")) {
      const targets = listeners.filter((l) => l.owner === message.owner);
      // One answer record per page: the first answer of any script of the owner wins.
      if (message.event === "message") message.answer = { left: targets.length, done: false };
      for (const listener of targets) {
        try {
          listener.fn(message);
        } catch (e) {
          console.error("[Sailing Fireflies]", e);
        }
      }
      return;
    }
    const receive = channels.get(message.ch);
    if (receive) receive(message);
  };
  defineFixed(hook, "register", function (channel, fn) {
    if (typeof channel === "string" && typeof fn === "function" && !channels.has(channel)) channels.set(channel, fn);
  });
  defineFixed(hook, "listen", function (channel, owner, fn) {
    if (channels.has(channel) && typeof fn === "function") listeners.push({ owner, fn });
  });
  defineFixed(window, "__sfReply", hook);
  return hook;
}

const hook = replyHook();
hook.register(CHANNEL, function (reply) {
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if (Object.prototype.hasOwnProperty.call(reply, "error")) waiting.reject(new Error(String(reply.error)));
  else waiting.resolve(reply.result);
});

// Posts one request; the promise settles with its reply.
function send(owner, op, fields) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    const request = Object.assign({ t: TOKEN, ch: CHANNEL, id, owner, ctx: context, op }, fields || {});
    pending.set(id, { resolve, reject });
    try {
      postText(JSON.stringify(request));
    } catch (e) {
      pending.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

// Adds a style element with the text to the document's head, else to its root element,
// waiting for a root element when there is none yet.
function addStyle(css) {
  const style = document.createElement("style");
  style.textContent = css;
  const place = () => {
    (document.head || document.documentElement).appendChild(style);
    // A page whose Content-Security-Policy forbids inline styles gives the element no
    // sheet; a constructed sheet is no inline style, so the rules apply all the same.
    if (style.sheet || typeof CSSStyleSheet !== "function" || !("adoptedStyleSheets" in document)) return;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    } catch (e) {
      console.warn("[Sailing Fireflies] style refused", e);
    }
  };
  if (document.head || document.documentElement) {
    place();
  } else {
    const observer = new MutationObserver(() => {
      if (!document.documentElement) return;
      observer.disconnect();
      place();
    });
    observer.observe(document, { childList: true });
  }
  return style;
}

// The blocker's element hiding: the top frame asks for its page's style sheet.
function blockerCosmetic() {
  if (!isTop) return;
  send("blocker", "blocker.cosmetic", { url: String(location.href) }).then(
    (css) => {
      if (typeof css === "string" && css !== "") addStyle(css);
    },
    () => {}
  );
}

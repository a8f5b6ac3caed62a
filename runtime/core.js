// Sailing Fireflies page-script runtime.
//
// Every script the browser puts into a page gets its own copy of this text, as the body of
// a function that defines TOKEN (the per-run token, an extension's page secret, or a user
// script's own secret), CHANNEL (this copy's reply channel) and BRIDGE (how requests leave
// the page). Nothing of it is visible to the page: outside the page's own world the copies
// of a frame share only the reply hook window.__sfReply, and in the page's own world (user
// scripts) they share nothing at all. docs/runtime-security.md describes the script worlds,
// the bridges and what each kind of script may do.
//
// A copy may run in the page's own world, where the page's scripts can replace any global,
// prototype method or accessor after document start. So the builtins the runtime needs are
// captured here, while no page script has run yet, and everything that can run later
// (sending, replies, the user-script functions) calls only those captured functions, keeps
// its records in objects without a prototype, never iterates with the page's iterators and
// never reads a member that an object might only inherit. A page that replaced
// JSON.stringify, Object.prototype.toJSON or Array.prototype.push before a script sends sees
// neither the request nor the secret in it.

const $apply = Reflect.apply;
const $bind = Function.prototype.bind;
const $create = Object.create;
const $keys = Object.keys;
const $defineProperty = Object.defineProperty;
const $freeze = Object.freeze;
const $setPrototypeOf = Object.setPrototypeOf;
const $hasOwn = Object.prototype.hasOwnProperty;
const $getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const $isArray = Array.isArray;
const $stringify = JSON.stringify;
const $parse = JSON.parse;
const $Promise = Promise;
const $then = Promise.prototype.then;
const $Error = Error;
const $TypeError = TypeError;
const $RegExp = RegExp;
const $exec = RegExp.prototype.exec;
const $String = String;
const $toLowerCase = String.prototype.toLowerCase;
const $indexOf = String.prototype.indexOf;
const $slice = String.prototype.slice;
const $console = console;
const $log = console.log;
const $warn = console.warn;
const $error = console.error;
const win = window;
// The getter of a DOMException's message, which lives on the prototype where a page could
// replace it later.
const $domExceptionMessage = (() => {
  try {
    const d = $getOwnPropertyDescriptor(DOMException.prototype, "message");
    return d && typeof d.get === "function" ? d.get : null;
  } catch (e) {
    return null;
  }
})();
const doc = document;
const loc = location;
const $setTimeout = $apply($bind, setTimeout, [win]);
const $addEventListener = typeof EventTarget === "function" ? EventTarget.prototype.addEventListener : null;
const $readyState = (() => {
  try {
    const d = Object.getOwnPropertyDescriptor(Document.prototype, "readyState");
    return d && typeof d.get === "function" ? d.get : null;
  } catch (e) {
    return null;
  }
})();

const isTop = (() => {
  try {
    return win.top === win;
  } catch (e) {
    return false;
  }
})();

// "content" until an extension page's boot sets "background" or "page".
let context = "content";
// Requests waiting for their reply, by id: {resolve, reject}.
const pending = $create(null);
let nextId = 1;
// The owner on whose behalf a style that the page refuses is handed to the browser.
let styleOwner = null;

function hasOwn(object, name) {
  return $apply($hasOwn, object, [name]);
}

// A member the object has itself; undefined for one it would only inherit.
function own(object, name) {
  return hasOwn(object, name) ? object[name] : undefined;
}

// A record without a prototype, so that nothing the page put on Object.prototype is
// consulted when it is read, written or described.
function record() {
  return $create(null);
}

function startsWith(text, prefix) {
  return $apply($slice, text, [0, prefix.length]) === prefix;
}

function asError(e) {
  return e instanceof $Error ? e : new $Error($String(e));
}

function messageOf(e) {
  if (e instanceof $Error) return $String(e.message);
  return $String(e);
}

// The content or user script this copy runs, once it starts: its errors also go to the
// browser, which logs them under the owner that the script's world or secret proves (never
// the one a message names). The copy sends a bounded number; the browser bounds each page.
let errorOwner = null;
let errorsSent = 0;
const ERRORS_SENT_MAX = 20;

function describeError(e) {
  try {
    if (e instanceof $Error && typeof e.stack === "string" && e.stack) return $String(e) + "\n" + e.stack;
    return $String(e);
  } catch (x) {
    return "?";
  }
}

function logError(e) {
  $apply($error, $console, ["[Sailing Fireflies]", e]);
  if (errorOwner === null || errorsSent >= ERRORS_SENT_MAX) return;
  errorsSent++;
  try {
    const fields = record();
    fields.text = $apply($slice, describeError(e), [0, 2000]);
    request(errorOwner, "log", fields);
  } catch (x) {
    // Nothing else to tell.
  }
}

// A script's code that hands back a promise (an async body) rejects unseen otherwise.
function watchResult(result) {
  if (result !== null && (typeof result === "object" || typeof result === "function")) {
    try {
      if (typeof result.then === "function") whenSettled(result, ignore, logError);
    } catch (e) {
      logError(e);
    }
  }
}

function later(fn, ms) {
  return $setTimeout(fn, ms);
}

// Runs ok or err once the promise settles, without consulting the page: the promise gets
// an own `constructor` of undefined (so `then` does not look one up on the prototype) and
// the captured `then` is used. The callbacks' results are dropped.
const plainConstructor = (() => {
  const d = record();
  d.value = undefined;
  d.writable = true;
  d.configurable = true;
  return $freeze(d);
})();
function whenSettled(promise, ok, err) {
  try {
    $defineProperty(promise, "constructor", plainConstructor);
    $apply($then, promise, [
      (value) => {
        try {
          ok(value);
        } catch (e) {
          logError(e);
        }
      },
      (reason) => {
        try {
          err(reason);
        } catch (e) {
          logError(e);
        }
      },
    ]);
    return true;
  } catch (e) {
    return false;
  }
}

function ignore() {}

// ---------------------------------------------------------------------------------------
// Transport

// The bridge, chosen by BRIDGE:
// - "ipc": window.ipc.postMessage, which the engine defines in its message world;
// - "android": window.SFBridge.call;
// - "handler:<name>": the WebKit message handler of that name in this script's world,
//   whose postMessage gives a promise of the browser's reply text. It is captured now; a
//   handler the browser registered anew since (a page restored from the history cache)
//   is looked up again when the captured one refuses;
// - "relay": a user script's relay in its own world (relayBridge, userscripts.js), whose
//   replies come back as events;
// - "page-relay": an extension page's relay in the extension pages' own world (relayBridge,
//   pagerelay.js), which refuses a text it does not take at once and answers with events.
// Gives a function from the request text to what the bridge gave back; throws "no bridge",
// or what the bridge threw (POSTED_BUSY: not now, later).
const postRequest = (() => {
  if (BRIDGE === "android") {
    return (text) => {
      const bridge = win.SFBridge;
      if (!bridge || typeof bridge.call !== "function") throw new $Error("no bridge");
      try {
        return bridge.call(text);
      } catch (e) {
        throw new $Error($String(e));
      }
    };
  }
  if (BRIDGE === "ipc") {
    return (text) => {
      const ipc = win.ipc;
      if (!ipc || typeof ipc.postMessage !== "function") throw new $Error("no bridge");
      return ipc.postMessage(text);
    };
  }
  if (BRIDGE === "relay") return relayBridge("sf-relay", false);
  if (BRIDGE === "page-relay") return relayBridge("sf-page-relay", true);
  const name = typeof BRIDGE === "string" && startsWith(BRIDGE, "handler:") ? $apply($slice, BRIDGE, [8]) : null;
  const lookUp = () => {
    if (name === null) return null;
    try {
      const handler = win.webkit.messageHandlers[name];
      if (handler && typeof handler.postMessage === "function") return $apply($bind, handler.postMessage, [handler]);
    } catch (e) {
      // No handler: no bridge.
    }
    return null;
  };
  let post = lookUp();
  return (text) => {
    if (post === null) post = lookUp();
    if (post === null) throw new $Error("no bridge");
    try {
      return post(text);
    } catch (e) {
      const refusal = rejectionText(e);
      if (refusal === POSTED_BUSY || refusal === POSTED_TOO_LONG) throw e;
      const again = lookUp();
      if (again === null) throw e;
      post = again;
      return post(text);
    }
  };
})();

// Members of the request object itself; an operation field of the same name is left out.
function isRequestMember(name) {
  return name === "t" || name === "ch" || name === "id" || name === "owner" || name === "ctx" || name === "op";
}

// The request's text, written member by member: the request never exists as an object the
// page could be handed (through toJSON, a replaced JSON.stringify or a setter).
function requestText(id, owner, op, fields) {
  let text =
    '{"t":' + $stringify(TOKEN) + ',"ch":' + $stringify(CHANNEL) + ',"id":' + id +
    ',"owner":' + $stringify($String(owner)) + ',"ctx":' + $stringify(context) + ',"op":' + $stringify($String(op));
  if (fields !== null && typeof fields === "object") {
    const names = $keys(fields);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (isRequestMember(name)) continue;
      const value = $stringify(fields[name]);
      if (value === undefined) continue;
      text += "," + $stringify(name) + ":" + value;
    }
  }
  return text + "}";
}

// Settles the waiting request that the reply names. A reply is the browser's object
// {id, result} or {id, error} (plus ch).
function receiveReply(reply) {
  if (reply === null || typeof reply !== "object") return;
  const id = own(reply, "id");
  if (typeof id !== "number") return;
  const waiting = pending[id];
  if (waiting === undefined) return;
  delete pending[id];
  if (hasOwn(reply, "error")) {
    const error = reply.error;
    waiting.reject(new $Error(typeof error === "string" ? error : $stringify(error)));
  } else {
    const box = record();
    box.value = own(reply, "result");
    waiting.resolve(box);
  }
}

// A reply as text (from the handler's promise, or from the hook): read with the JSON
// reader captured at start, so a "__proto__" member is an ordinary member.
function receiveReplyText(text) {
  if (typeof text !== "string") return;
  let reply;
  try {
    reply = $parse(text);
  } catch (e) {
    return;
  }
  receiveReply(reply);
}

// The browser's reply text carried by a rejection of the handler's promise (the browser
// answers through the reply's error message, which WebKit rejects with): an Error's own
// message, or a DOMException's, read with the getter captured at start.
function rejectionText(reason) {
  if (reason === null || typeof reason !== "object") return undefined;
  try {
    const d = $getOwnPropertyDescriptor(reason, "message");
    if (d && typeof d.value === "string") return d.value;
    if ($domExceptionMessage !== null) return $apply($domExceptionMessage, reason, []);
  } catch (e) {
    // Not a rejection the browser made: nothing to read.
  }
  return undefined;
}

// What may keep a text from leaving at once. The browser answers POSTED_BUSY for a text
// beyond its bound for the whole view, and POSTED_TOO_LONG for one longer than it reads
// (POSTED_MAX units). The extension pages' relay takes a bounded number of texts and
// characters a second from each frame and refuses the rest at once with POSTED_BUSY (what
// the browser answers busy it posts again itself), a text too long with POSTED_TOO_LONG. A request refused as busy waits and is posted again, and every
// request made after it waits behind it, so that an extension page's burst is slowed
// down, never lost, and its requests keep their order; one too long fails at once.
const POSTED_BUSY = "sf-posted:busy";
const POSTED_TOO_LONG = "sf-posted:too-long";
const POSTED_MAX = 16777216;
const POSTED_RETRY_MS = 50;
const TOO_LONG = "Message length exceeded maximum allowed length.";
// Requests not posted yet, in order: outbox[outHead] to outbox[outTail - 1].
const outbox = record();
let outHead = 0;
let outTail = 0;
let outHeld = false;

function holdOutbox() {
  if (outHeld) return;
  outHeld = true;
  later(() => {
    outHeld = false;
    pumpOutbox();
  }, POSTED_RETRY_MS);
}

function failRequest(waiting, error) {
  if (pending[waiting.id] !== waiting) return;
  delete pending[waiting.id];
  waiting.reject(error);
}

// The browser's answer to a posted request: its reply text, either as the handler
// promise's value or as the message it rejects with (errors are answered inside that
// text); a refusal of the text itself puts it back in front of the others or fails it.
function answered(waiting, text) {
  if (text === POSTED_BUSY) {
    if (pending[waiting.id] !== waiting) return;
    // Back among those not posted yet, in the order they were made.
    let i = outHead;
    outHead--;
    while (i < outTail && outbox[i].id < waiting.id) {
      outbox[i - 1] = outbox[i];
      i++;
    }
    outbox[i - 1] = waiting;
    holdOutbox();
    return;
  }
  if (text === POSTED_TOO_LONG) {
    failRequest(waiting, new $Error(TOO_LONG));
    return;
  }
  receiveReplyText(text);
}

function pumpOutbox() {
  while (!outHeld && outHead < outTail) {
    const waiting = outbox[outHead];
    let answer;
    try {
      answer = postRequest(waiting.text);
    } catch (e) {
      const refusal = rejectionText(e);
      if (refusal === POSTED_BUSY) {
        holdOutbox();
        return;
      }
      delete outbox[outHead];
      outHead++;
      failRequest(waiting, refusal === POSTED_TOO_LONG ? new $Error(TOO_LONG) : asError(e));
      continue;
    }
    delete outbox[outHead];
    outHead++;
    if ((typeof answer === "object" && answer !== null) || typeof answer === "function") {
      whenSettled(
        answer,
        (text) => answered(waiting, text),
        (reason) => answered(waiting, rejectionText(reason))
      );
    }
  }
  if (outHead === outTail) {
    outHead = 0;
    outTail = 0;
  }
}

// Posts one request; the promise resolves with a box {value} holding the result (a box
// without a prototype, so resolving it consults nothing the page can replace) or rejects
// with an Error carrying the browser's error text. A request the browser drops stays
// pending.
function request(owner, op, fields) {
  return new $Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = requestText(id, owner, op, fields);
    } catch (e) {
      reject(asError(e));
      return;
    }
    if (text.length > POSTED_MAX) {
      reject(new $Error(TOO_LONG));
      return;
    }
    const waiting = record();
    waiting.id = id;
    waiting.text = text;
    waiting.resolve = resolve;
    waiting.reject = reject;
    pending[id] = waiting;
    outbox[outTail] = waiting;
    outTail++;
    pumpOutbox();
  });
}

// Posts one request; the promise settles with its result or its error.
function send(owner, op, fields) {
  return new $Promise((resolve, reject) => {
    whenSettled(request(owner, op, fields), (box) => resolve(box.value), reject);
  });
}

// Messages that wait for an answer from other pages (runtime.sendMessage,
// tabs.sendMessage): at most MESSAGES_IN_FLIGHT of this copy's are out at once, the rest
// wait here in order. Each goes into its receivers' event logs, which keep a bounded
// number of events (the browser lines up those of many senders for a receiver that is
// busy); a sender that floods them would see its messages refused, so it is held to the
// pace its receivers answer at. A message unanswered after MESSAGE_SLOT_MS (a
// receiver may keep one open as long as it likes) stops counting, so that it cannot hold
// back those behind it.
const MESSAGES_IN_FLIGHT = 64;
const MESSAGE_SLOT_MS = 2000;
let messagesOut = 0;
const messageQueue = [];
let messageHead = 0;

function pumpMessages() {
  while (messagesOut < MESSAGES_IN_FLIGHT && messageHead < messageQueue.length) {
    const next = messageQueue[messageHead];
    messageQueue[messageHead++] = undefined;
    if (messageHead === messageQueue.length) {
      messageQueue.length = 0;
      messageHead = 0;
    }
    messagesOut++;
    let counted = true;
    const free = () => {
      if (!counted) return;
      counted = false;
      messagesOut--;
      pumpMessages();
    };
    later(free, MESSAGE_SLOT_MS);
    whenSettled(
      request(next.owner, next.op, next.fields),
      (box) => {
        free();
        next.resolve(box.value);
      },
      (error) => {
        free();
        next.reject(error);
      }
    );
  }
}

// As `send`, for a message that waits for other pages' answer. The message is taken as it
// is now, as if sent at once: changes the caller makes while it waits here do not reach it.
function sendMessage(owner, op, fields) {
  return new $Promise((resolve, reject) => {
    const entry = record();
    entry.owner = owner;
    entry.op = op;
    try {
      entry.fields = $parse($stringify(fields));
    } catch (e) {
      reject(asError(e));
      return;
    }
    entry.resolve = resolve;
    entry.reject = reject;
    messageQueue[messageQueue.length] = entry;
    pumpMessages();
  });
}

// ---------------------------------------------------------------------------------------
// The frame's reply hook and events

function defineFixed(target, name, value) {
  const d = record();
  d.value = value;
  d.writable = false;
  d.configurable = false;
  d.enumerable = false;
  $defineProperty(target, name, d);
}

// The hook of this frame and world, made by the first copy that needs it: replies the
// browser evaluates into the page go to the function registered for their channel, events
// to the listeners of their owner. A page script can neither replace it nor listen on a
// channel it did not register. It also runs one "events" request per owner at a time, so
// that the browser can hand events to every frame, sub-frames included.
function frameHook() {
  const existing = win.__sfReply;
  if (typeof existing === "function" && typeof existing.register === "function") return existing;
  const channels = new Map();
  const listeners = [];
  const polls = new Set();

  function deliverEvent(message) {
    // Only the top frame answers messages and accepts connections: the browser counts a
    // page once, and the sender it reports is frame 0.
    if (!isTop && (message.event === "message" || message.event === "connect")) return;
    const targets = listeners.filter((l) => l.owner === message.owner);
    // One answer record per page: the first answer of any script of the owner wins.
    if (message.event === "message") message.answer = { left: targets.length, done: false };
    for (const listener of targets) {
      try {
        listener.fn(message);
      } catch (e) {
        logError(e);
      }
    }
  }

  const hook = function (message) {
    if (typeof message === "string") {
      try {
        message = $parse(message);
      } catch (e) {
        return;
      }
    }
    if (!message || typeof message !== "object") return;
    if (hasOwn(message, "event")) {
      deliverEvent(message);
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
  // Keeps one "events" request of the owner outstanding: each answer carries the events
  // queued for this frame since the sequence number `after` and the newest number; the
  // next request is posted before the events are handed out. An error answer (a browser
  // that has no such operation) ends it. `top` tells the browser whether this frame is one
  // that takes messages and connections.
  defineFixed(hook, "poll", function (channel, owner, ask) {
    if (!channels.has(channel) || typeof ask !== "function" || polls.has(owner)) return;
    polls.add(owner);
    let after = null;
    const next = () => {
      ask(owner, "events", after === null ? { top: isTop } : { after, top: isTop }).then(
        (result) => {
          if (!result || typeof result !== "object" || !Array.isArray(result.events) || typeof result.seq !== "number") {
            polls.delete(owner);
            return;
          }
          after = result.seq;
          // An answer without events only asks for a new request (the browser let go of
          // this one); it is made a little later, so that a browser that does so at once
          // is not asked in a loop.
          if (result.events.length > 0) next();
          else later(next, 1000);
          for (const event of result.events) {
            if (event && typeof event === "object" && event.owner === owner) deliverEvent(event);
          }
        },
        () => polls.delete(owner)
      );
    };
    next();
  });
  defineFixed(win, "__sfReply", hook);
  return hook;
}

let hook = null;
function replyHook() {
  if (hook === null) {
    hook = frameHook();
    hook.register(CHANNEL, receiveReply);
  }
  return hook;
}
// Bridges without a reply of their own get their replies through the hook.
if (BRIDGE === "ipc" || BRIDGE === "android") replyHook();

// This copy's handlers of events, by owner.
const eventHandlers = [];
const listenedOwners = new Set();
// Adds f to the handlers of this copy's events; the first time for an owner it subscribes
// the copy to that owner's events in this frame.
function onEvents(owner, f) {
  eventHandlers.push({ owner, f });
  if (listenedOwners.has(owner)) return;
  listenedOwners.add(owner);
  const h = replyHook();
  h.listen(CHANNEL, owner, (message) => {
    for (const handler of eventHandlers.slice()) {
      if (handler.owner !== owner) continue;
      try {
        handler.f(message);
      } catch (e) {
        logError(e);
      }
    }
  });
  if (typeof h.poll === "function") h.poll(CHANNEL, owner, send);
}

// ---------------------------------------------------------------------------------------
// Patterns, scheduling, styles

// A regular expression; a pattern that does not compile matches nothing.
function re(source, flags) {
  try {
    return new $RegExp(source, flags);
  } catch (e) {
    $apply($warn, $console, ["[Sailing Fireflies] bad pattern", source, e]);
    return new $RegExp("(?!)");
  }
}

function test(regex, text) {
  try {
    return $apply($exec, regex, [text]) !== null;
  } catch (e) {
    return false;
  }
}

function anyMatches(list, href) {
  if (!$isArray(list)) return false;
  for (let i = 0; i < list.length; i++) {
    if (test(list[i], href)) return true;
  }
  return false;
}

// Some expression of `match` matches and none of `exclude` does.
function matches(entry, href) {
  return anyMatches(own(entry, "match"), href) && !anyMatches(own(entry, "exclude"), href);
}

function readyState() {
  return $readyState !== null ? $apply($readyState, doc, []) : doc.readyState;
}

function listenOnce(target, type, fn) {
  const options = record();
  options.once = true;
  if ($addEventListener !== null) $apply($addEventListener, target, [type, fn, options]);
  else target.addEventListener(type, fn, options);
}

// Runs fn at the requested time: document_start now, document_end at DOMContentLoaded
// (now when the document has loaded), anything else a zero-delay timer after that.
function at(runAt, fn) {
  const run = () => {
    try {
      fn();
    } catch (e) {
      logError(e);
    }
  };
  if (runAt === "document_start") {
    run();
    return;
  }
  const loading = readyState() === "loading";
  if (runAt === "document_end") {
    if (loading) listenOnce(doc, "DOMContentLoaded", run);
    else run();
    return;
  }
  const idle = () => later(run, 0);
  if (loading) listenOnce(doc, "DOMContentLoaded", idle);
  else idle();
}

// A style the page's Content-Security-Policy refuses both as an element and as a
// constructed sheet goes to the browser, which adds it to this page as a user style sheet.
function styleFallback(css) {
  if (styleOwner === null) return;
  whenSettled(request(styleOwner, "style.fallback", { css, url: $String(loc.href) }), ignore, ignore);
}

// Adds a style element with the text to the document's head, else to its root element,
// waiting for a root element when there is none yet.
function addStyle(css) {
  const style = doc.createElement("style");
  style.textContent = css;
  const place = () => {
    (doc.head || doc.documentElement).appendChild(style);
    // A page whose Content-Security-Policy forbids inline styles gives the element no
    // sheet; a constructed sheet is no inline style, so the rules apply all the same.
    if (style.sheet) return;
    try {
      if (typeof CSSStyleSheet !== "function" || !("adoptedStyleSheets" in doc)) throw new $Error("no constructed sheets");
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
    } catch (e) {
      styleFallback(css);
    }
  };
  if (doc.head || doc.documentElement) {
    place();
  } else {
    const observer = new MutationObserver(() => {
      if (!doc.documentElement) return;
      observer.disconnect();
      place();
    });
    observer.observe(doc, { childList: true });
  }
  return style;
}

// ---------------------------------------------------------------------------------------
// API helpers

// An event object. Listeners form a set in the order added; `fire` calls each with its
// arguments and gives their return values (a listener that throws gives nothing).
function event() {
  const listeners = [];
  return {
    addListener(f) {
      if (typeof f === "function" && !listeners.includes(f)) listeners.push(f);
    },
    removeListener(f) {
      const i = listeners.indexOf(f);
      if (i >= 0) listeners.splice(i, 1);
    },
    hasListener(f) {
      return listeners.includes(f);
    },
    hasListeners() {
      return listeners.length > 0;
    },
    fire(...args) {
      const results = [];
      for (const f of listeners.slice()) {
        try {
          results.push(f(...args));
        } catch (e) {
          logError(e);
        }
      }
      return results;
    },
  };
}

// The callback convention: without a callback the call gives the promise; with one it
// gives nothing, the callback gets the value, or, on failure, nothing while
// runtime.lastError holds the error's message.
function withCallback(promise, callback, api) {
  if (typeof callback !== "function") return promise;
  promise.then(
    (value) => {
      try {
        callback(value);
      } catch (e) {
        logError(e);
      }
    },
    (error) => {
      api.runtime.lastError = { message: messageOf(error) };
      try {
        callback();
      } catch (e) {
        logError(e);
      } finally {
        api.runtime.lastError = undefined;
      }
    }
  );
  return undefined;
}

// A trailing function argument is the callback.
function split(args) {
  const list = Array.prototype.slice.call(args);
  let callback;
  if (list.length > 0 && typeof list[list.length - 1] === "function") callback = list.pop();
  return { list, callback };
}

function copyJson(value) {
  return value !== null && typeof value === "object" ? JSON.parse(JSON.stringify(value)) : value;
}

// A function taking any arguments that resolves with (a copy of) the fixed value.
function noop(api, value) {
  return function () {
    return withCallback(Promise.resolve(copyJson(value)), split(arguments).callback, api);
  };
}

// ---------------------------------------------------------------------------------------
// The blocker

// The blocker's element hiding: the top frame asks for its page's style sheet.
function blockerCosmetic() {
  if (!isTop) return;
  styleOwner = "blocker";
  whenSettled(
    request("blocker", "blocker.cosmetic", { url: $String(loc.href) }),
    (box) => {
      const css = box.value;
      if (typeof css === "string" && css !== "") addStyle(css);
    },
    ignore
  );
}

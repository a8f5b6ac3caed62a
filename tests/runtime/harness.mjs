// A page for the page-script runtime without a browser: one frame as a Node vm context with
// just enough DOM, the engine's bridges (window.ipc and WebKit message handlers whose
// postMessage gives a promise of the reply text), a clock the test moves, and a record of
// every request the runtime posts. The runtime text is the joined file the build embeds
// (SF_PAGE_RUNTIME, set by CTest), wrapped exactly as the browser wraps it.

import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import crypto from "node:crypto";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

function runtimePath() {
  if (process.env.SF_PAGE_RUNTIME) return process.env.SF_PAGE_RUNTIME;
  return path.resolve(here, "../../build/lib/infrastructure/page_runtime.js");
}

export const RUNTIME = fs.readFileSync(runtimePath(), "utf8");

// The parts of the joined runtime, each with its part line, as the browser takes them.
function runtimeParts(...files) {
  const line = "/*sf-runtime-part ";
  let out = "";
  for (const file of files) {
    const begin = RUNTIME.indexOf(line + file + "*/\n");
    if (begin < 0) throw new Error("no runtime part " + file);
    const end = RUNTIME.indexOf(line, begin + line.length);
    out += RUNTIME.slice(begin, end < 0 ? undefined : end);
  }
  return out;
}
// The runtime each kind of script carries (page_runtime(RuntimeKind) of the browser).
export const BLOCKER_RUNTIME = runtimeParts("core.js");
export const CONTENT_RUNTIME = runtimeParts("core.js", "chrome.js");
export const USER_RUNTIME = runtimeParts("core.js", "userscripts.js");
// What extension pages and executeScript code carry (page_runtime() of the browser).
export const WHOLE_RUNTIME = runtimeParts("core.js", "chrome.js", "pages.js", "userscripts.js");
// The scripts of their own: the user scripts' relay, and the extension pages' relay and
// console script.
export const RELAY_PART = runtimeParts("relay.js");
export const PAGE_RELAY_PART = runtimeParts("pagerelay.js");

// The bundle's entries carry the runtime of their kind; any other script the whole text.
function runtimeFor(script) {
  if (script === "blockerCosmetic();") return BLOCKER_RUNTIME;
  if (script.startsWith("contentScript(")) return CONTENT_RUNTIME;
  return WHOLE_RUNTIME;
}
export const MARKER = "/*sailing-fireflies page script*/";
export const GM_PARAMETERS =
  "GM, GM_info, GM_addStyle, GM_getValue, GM_setValue, GM_deleteValue, GM_listValues, GM_xmlhttpRequest, " +
  "GM_openInTab, GM_setClipboard, GM_registerMenuCommand, GM_unregisterMenuCommand, GM_notification, GM_log, unsafeWindow";

export function randomHex() {
  return crypto.randomBytes(16).toString("hex");
}

function constants(token, channel, bridge) {
  return (
    "const TOKEN = " + JSON.stringify(token) + ";\n" +
    "const CHANNEL = " + JSON.stringify(channel) + ";\n" +
    "const BRIDGE = " + JSON.stringify(bridge) + ";\n"
  );
}

// The wrapper of every bundle entry and extension page runtime, with the runtime of the
// entry's kind.
export function wrapPageScript(token, bridge, script, channel = randomHex()) {
  return (
    MARKER + "(function () {\n" + constants(token, channel, bridge) + runtimeFor(script) + "\n" + script + "\n})();\n"
  );
}

// The expression that runs executeScript code: its value is the code's result.
export function injectedScript(token, bridge, config, code, channel = randomHex()) {
  return (
    "(function () {\n" + constants(token, channel, bridge) + WHOLE_RUNTIME + "\nreturn injected(" + config +
    ", function (chrome, browser) {\n" + code + "\n});\n})()"
  );
}

// The wrapper of a user script: the runtime in a strict function of its own, the user's
// code a sibling function handed to it.
export function wrapUserScript(secret, config, requireText, code, channel = randomHex()) {
  return (
    MARKER + "(function (USER_CODE) {\n\"use strict\";\n" + constants(secret, channel, "relay") + USER_RUNTIME +
    "\nuserScript(" + config + ", USER_CODE);\n})(function (" + GM_PARAMETERS + ") {\n" + requireText + "\n" + code +
    "\n});\n"
  );
}

// The user scripts' relay as the bundle gives it (user_script_relay of the browser).
export function relayScript(secrets) {
  return (
    MARKER + "(function () {\n" + RELAY_PART + "\nuserScriptRelay(" + JSON.stringify(secrets) + ", \"sf-us\", 16777216);\n})();\n"
  );
}

// The extension pages' relay as the engine gives it (extension_page_relay), with the
// window's bounds unless the test names others.
export function pageRelayScript({ maxText = 16777216, textsPerSecond = 4000, unitsPerSecond = 25165824, lines = 100, lineUnits = 2000 } = {}) {
  return (
    MARKER + '(function () {\n"use strict";\n' + PAGE_RELAY_PART + '\nextensionPageRelay("sf-page", "sf-console", ' + maxText + ", " +
    textsPerSecond + ", " + unitsPerSecond + ", " + lines + ", " + lineUnits + ");\n})();\n"
  );
}

// The engine's console script for extension documents (extension_page_console_script).
export function pageConsoleScript(lineUnits = 2000, lines = 101) {
  return MARKER + '(function () {\n"use strict";\n' + PAGE_RELAY_PART + "\nextensionPageConsole(" + lineUnits + ", " + lines + ");\n})();\n";
}

// The bundle's entry after every user script: their code runs only once it has run.
export const USER_SCRIPTS_READY = MARKER + 'document.dispatchEvent(new Event("sf-user-scripts-ready"));\n';

// The page side of the fake engine, run inside the frame's context so that every object
// belongs to the page's realm, as WebKit's do.
const PAGE_SETUP = String.raw`(function (host) {
  const g = globalThis;
  const NativePromise = Promise;
  const NativeFreeze = Object.freeze;
  g.window = g;
  g.self = g;
  g.top = host.top ? g : { notTheFrame: true };
  const url = new host.URL(host.url);
  // The origins of the frames around the document, nearest first (WebKit's, which no frame
  // sets): none in a top frame, the document's own in a sub-frame unless the test names them.
  // WebKit gives an address of the extensions' scheme the origin scheme://host.
  const origin = url.protocol === "sf-ext:" ? "sf-ext://" + url.host : url.origin;
  const ancestorOrigins = host.ancestors ?? (host.top ? [] : [origin]);
  g.location = { href: url.href, origin, protocol: url.protocol, ancestorOrigins, reload() { host.note("reload"); } };
  g.navigator = {
    language: host.language, platform: host.platform, userAgent: host.userAgent,
    clipboard: { writeText(text) { host.note("clipboard", text); return NativePromise.resolve(); } },
  };
  g.console = {
    log: (...a) => host.log("log", a), warn: (...a) => host.log("warn", a), error: (...a) => host.log("error", a),
  };
  g.setTimeout = (f, ms) => host.setTimeout(f, ms);
  g.clearTimeout = (id) => host.clearTimeout(id);
  const NativeDate = Date;
  NativeDate.now = () => host.now();
  g.open = (address, target) => { host.note("open", address, target); return null; };
  g.btoa = host.btoa;
  g.atob = host.atob;
  g.URL = host.URL;
  if (host.fetchApi) {
    g.Request = host.Request; g.Response = host.Response; g.Headers = host.Headers;
    g.fetch = (input, init) => host.pageFetch(input, init);
    g.AbortController = host.AbortController;
  }

  const windowListeners = {};
  g.addEventListener = (type, f) => { (windowListeners[type] = windowListeners[type] || []).push(f); };
  g.__fire = (type) => { for (const f of (windowListeners[type] || []).slice()) f({ type }); };

  // Listeners by type; "once" ones go after their first call. Events are dispatched to the
  // target alone. Like the browser's own, this uses nothing a page script could replace.
  const listenersOf = new WeakMap();
  const mapGet = WeakMap.prototype.get;
  const mapSet = WeakMap.prototype.set;
  const call = Reflect.apply;
  class EventTarget {
    addEventListener(type, f, options) {
      let listeners = call(mapGet, listenersOf, [this]);
      if (!listeners) call(mapSet, listenersOf, [this, (listeners = Object.create(null))]);
      const once = !!(options && typeof options === "object" && options.once);
      const list = listeners[type] || (listeners[type] = []);
      list[list.length] = Object.freeze({ __proto__: null, f, once });
    }
    dispatchEvent(event) {
      const listeners = call(mapGet, listenersOf, [this]) || Object.create(null);
      const list = listeners[event.type] || [];
      const kept = [];
      for (let i = 0; i < list.length; i++) if (!list[i].once) kept[kept.length] = list[i];
      listeners[event.type] = kept;
      for (let i = 0; i < list.length; i++) list[i].f(event);
      return true;
    }
  }
  g.EventTarget = EventTarget;
  class Event {
    constructor(type) { this.type = String(type); }
  }
  class CustomEvent extends Event {
    #detail;
    constructor(type, init) { super(type); this.#detail = init ? init.detail : null; }
    get detail() { return this.#detail; }
  }
  class MouseEvent extends Event {
    #related;
    constructor(type, init) { super(type); this.#related = init ? init.relatedTarget : null; }
    get relatedTarget() { return this.#related; }
  }
  g.Event = Event;
  g.CustomEvent = CustomEvent;
  g.MouseEvent = MouseEvent;

  class Element extends EventTarget {
    constructor(tag) { super(); this.tagName = String(tag).toUpperCase(); this.children = []; this.textContent = ""; this.sheet = null; this.isConnected = false; }
    appendChild(child) {
      this.children[this.children.length] = child;
      child.isConnected = true;
      if (child.tagName === "STYLE" && !host.refuseInlineStyles) child.sheet = { text: child.textContent };
      host.note("append", child.tagName, child.textContent);
      return child;
    }
  }
  g.Element = Element;
  const observers = [];
  class Document extends EventTarget {}
  const doc = new Document();
  Object.assign(doc, {
    readyState: host.readyState,
    head: host.noRoot ? null : new Element("head"),
    documentElement: host.noRoot ? null : new Element("html"),
    adoptedStyleSheets: [],
    createElement: (tag) => new Element(tag),
    hasFocus: () => host.focused(),
  });
  g.document = doc;
  g.__dispatch = (type) => {
    if (type === "DOMContentLoaded") doc.readyState = "interactive";
    EventTarget.prototype.dispatchEvent.call(doc, new Event(type));
  };
  g.__addRoot = () => {
    doc.documentElement = new Element("html");
    doc.head = new Element("head");
    for (const o of observers.slice()) o.callback([]);
  };
  g.MutationObserver = class {
    constructor(callback) { this.callback = callback; }
    observe() { observers.push(this); }
    disconnect() { const i = observers.indexOf(this); if (i >= 0) observers.splice(i, 1); }
  };
  if (host.constructedSheets) {
    g.CSSStyleSheet = class {
      replaceSync(css) {
        if (host.refuseConstructedSheets) throw new Error("refused");
        this.text = css;
      }
    };
  }
  const store = {};
  g.localStorage = {
    getItem: (k) => (Object.prototype.hasOwnProperty.call(store, k) ? store[k] : null),
    setItem: (k, v) => { store[k] = String(v); },
  };

  // The engine's bridges.
  g.webkit = { messageHandlers: {} };
  for (const name of host.handlers) {
    g.webkit.messageHandlers[name] = {
      postMessage(text) { return new NativePromise((resolve, reject) => host.post(name, text, resolve, reject)); },
    };
  }
  if (host.ipc) {
    const post = (text) => { host.post("ipc", String(text), null, null); };
    Object.defineProperty(g, "ipc", { value: NativeFreeze({ postMessage: post }), writable: false, configurable: false });
  }
})`;

export class Frame {
  // options: url, top, ancestors (origins of the frames around it, nearest first),
  // readyState, handlers (names of message handlers with a reply),
  // ipc (window.ipc without a reply), language, platform, userAgent, noRoot,
  // refuseInlineStyles, constructedSheets, refuseConstructedSheets, fetchApi, pageFetch,
  // reply (request => {result} | {error} | undefined to leave it pending).
  constructor(options = {}) {
    this.options = options;
    this.requests = [];
    this.logs = [];
    this.notes = [];
    this.clock = 1_000_000;
    this.timers = [];
    this.timerSeq = 1;
    this.focus = options.focused ?? true;
    this.seq = 0;
    this.queued = new Map();
    this.context = vm.createContext({});
    const host = {
      top: options.top ?? true,
      ancestors: options.ancestors,
      url: options.url ?? "https://example.com/page",
      language: options.language ?? "en-US",
      platform: options.platform ?? "Linux x86_64",
      userAgent: options.userAgent ?? "Mozilla/5.0 (X11; Linux x86_64)",
      readyState: options.readyState ?? "loading",
      noRoot: options.noRoot ?? false,
      refuseInlineStyles: options.refuseInlineStyles ?? false,
      constructedSheets: options.constructedSheets ?? true,
      refuseConstructedSheets: options.refuseConstructedSheets ?? false,
      handlers: options.handlers ?? [],
      ipc: options.ipc ?? false,
      fetchApi: options.fetchApi ?? false,
      URL,
      Request,
      Response,
      Headers,
      AbortController,
      btoa,
      atob,
      pageFetch: (input, init) => (options.pageFetch ? options.pageFetch(input, init) : Promise.reject(new Error("no page fetch"))),
      post: (name, text, resolve, reject) => this.#post(name, text, resolve, reject),
      log: (level, args) => this.logs.push({ level, args }),
      note: (...args) => this.notes.push(args),
      setTimeout: (f, ms) => {
        const id = this.timerSeq++;
        this.timers.push({ id, at: this.clock + Math.max(0, Number(ms) || 0), f });
        return id;
      },
      clearTimeout: (id) => {
        this.timers = this.timers.filter((t) => t.id !== id);
      },
      now: () => this.clock,
      focused: () => this.focus,
    };
    vm.runInContext(PAGE_SETUP, this.context)(host);
  }

  // Runs code in the page's world; gives its value.
  run(code) {
    return vm.runInContext(code, this.context);
  }

  // Starts the user scripts' relay for these secrets in a world of its own: its own
  // builtins, the frame's document and DOM classes, and the "sf-us" handler (which only it
  // has). Gives a function that runs code in that world.
  startRelay(secrets) {
    const world = vm.createContext({});
    const page = this.context;
    const host = { post: (name, text, resolve, reject) => this.#post(name, text, resolve, reject) };
    vm.runInContext(
      String.raw`(function (page, host) {
        const g = globalThis;
        g.window = g;
        for (const name of ["document", "Element", "EventTarget", "Event", "CustomEvent", "MouseEvent"]) g[name] = page[name];
        g.webkit = { messageHandlers: { "sf-us": {
          postMessage(text) { return new Promise((resolve, reject) => host.post("sf-us", text, resolve, reject)); },
        } } };
      })`,
      world
    )(page, host);
    vm.runInContext(relayScript(secrets), world);
    return (code) => vm.runInContext(code, world);
  }

  // Starts the extension pages' relay (pageRelayScript of `limits`) in a world of its own:
  // its own builtins, the frame's document, address and DOM classes, the frame's clock and
  // timers, and the "sf-page" and "sf-console" handlers (which only it has; none with
  // `handlers` false). Gives a function that runs code in that world.
  startPageRelay({ limits = {}, handlers = true } = {}) {
    const world = vm.createContext({});
    const page = this.context;
    const host = {
      post: (name, text, resolve, reject) => this.#post(name, text, resolve, reject),
      setTimeout: (f, ms) => {
        const id = this.timerSeq++;
        this.timers.push({ id, at: this.clock + Math.max(0, Number(ms) || 0), f });
        return id;
      },
      now: () => this.clock,
      handlers,
    };
    vm.runInContext(
      String.raw`(function (page, host) {
        const g = globalThis;
        g.window = g;
        for (const name of ["document", "location", "Element", "EventTarget", "Event", "CustomEvent", "MouseEvent"]) g[name] = page[name];
        g.setTimeout = (f, ms) => host.setTimeout(f, ms);
        Date.now = () => host.now();
        const handler = (name) => ({
          postMessage(text) { return new Promise((resolve, reject) => host.post(name, text, resolve, reject)); },
        });
        g.webkit = { messageHandlers: host.handlers ? { "sf-page": handler("sf-page"), "sf-console": handler("sf-console") } : {} };
      })`,
      world
    )(page, host);
    vm.runInContext(pageRelayScript(limits), world);
    return (code) => vm.runInContext(code, world);
  }

  // Fires a DOM event on the document (DOMContentLoaded) or the window (load, blur).
  dispatch(type) {
    this.run(`__dispatch(${JSON.stringify(type)})`);
  }
  fireWindow(type) {
    this.run(`__fire(${JSON.stringify(type)})`);
  }

  #post(handler, text, resolve, reject) {
    let json;
    try {
      json = JSON.parse(text);
    } catch (e) {
      json = undefined;
    }
    const request = { handler, text, json, resolve, reject, answered: false };
    this.requests.push(request);
    if (json && json.op === "events") {
      this.#poll(request);
      return;
    }
    const reply = this.options.reply && json !== undefined ? this.options.reply(json, request) : undefined;
    if (reply !== undefined) this.answer(request, reply);
  }

  // Answers a request with {result} or {error}: through the handler's promise, or for the
  // legacy bridge by evaluating the reply hook with the reply as a JSON string.
  answer(request, outcome) {
    if (request.answered) throw new Error("answered twice");
    request.answered = true;
    const reply = { id: request.json.id };
    if (request.json.ch !== undefined) reply.ch = request.json.ch;
    if (Object.prototype.hasOwnProperty.call(outcome, "error")) reply.error = outcome.error;
    else reply.result = outcome.result;
    this.answerText(request, JSON.stringify(reply));
  }

  // Through the handler's promise the text comes as the browser sends it, as the message
  // of the rejection (`how` "reject"), or as the promise's value ("resolve").
  answerText(request, text, how = "reject") {
    request.answered = true;
    if (!request.resolve) this.run(`window.__sfReply && window.__sfReply(${JSON.stringify(text)})`);
    else if (how === "resolve") request.resolve(text);
    else request.reject(this.run(`new Error(${JSON.stringify(text)})`));
  }

  // The browser's side of events: queued per owner, handed to the frame's outstanding
  // "events" request of that owner (as the sequence numbers say).
  emit(event) {
    const list = this.queued.get(event.owner) ?? [];
    list.push({ seq: ++this.seq, event });
    this.queued.set(event.owner, list);
    for (const request of this.requests) {
      if (!request.answered && request.json && request.json.op === "events") this.#poll(request);
    }
  }

  #poll(request) {
    if (request.answered) return;
    // A first request (no `after`) waits for events newer than its arrival.
    if (request.since === undefined) request.since = request.json.after ?? this.seq;
    const fresh = (this.queued.get(request.json.owner) ?? []).filter((e) => e.seq > request.since);
    if (fresh.length === 0) return;
    this.answer(request, { result: { events: fresh.map((e) => e.event), seq: fresh[fresh.length - 1].seq } });
  }

  // Pushes an event the legacy way: evaluated into the frame's reply hook.
  push(event) {
    this.run(`window.__sfReply && window.__sfReply(${JSON.stringify(JSON.stringify(event))})`);
  }

  requestsFor(op) {
    return this.requests.filter((r) => r.json && r.json.op === op);
  }

  pendingOf(op) {
    return this.requestsFor(op).filter((r) => !r.answered);
  }

  // Lets promises settle and zero-delay timers run, without moving the clock.
  async settle() {
    for (let round = 0; round < 1000; round++) {
      await new Promise((resolve) => setImmediate(resolve));
      if (!this.#takeDue(this.clock)) return;
    }
    throw new Error("timers keep coming");
  }

  // Moves the clock forward, running each timer at its time.
  async advance(ms) {
    const target = this.clock + ms;
    for (;;) {
      await this.settle();
      const next = this.timers.filter((t) => t.at <= target).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!next) break;
      this.clock = Math.max(this.clock, next.at);
      this.#takeDue(this.clock);
    }
    this.clock = target;
    await this.settle();
  }

  #takeDue(now) {
    const due = this.timers.filter((t) => t.at <= now).sort((a, b) => a.at - b.at || a.id - b.id)[0];
    if (!due) return false;
    this.timers = this.timers.filter((t) => t !== due);
    due.f();
    return true;
  }

  errors() {
    return this.logs.filter((l) => l.level === "error");
  }
}

// The runtime's own functions, for tests that call them directly: a wrapped script that
// hands them out (a bundle entry's script runs in the same scope).
export const EXPOSE =
  "globalThis.__rt = { send, request, re, matches, at, addStyle, event, withCallback, split, noop, makeChrome, " +
  "getMessage, contentScript, injected, extensionPage, userScript, blockerCosmetic, onEvents, " +
  "setContext: (c) => { context = c; } };";

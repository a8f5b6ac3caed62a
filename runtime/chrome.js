// The `chrome` / `browser` object of an extension: what content scripts, code run by
// scripting.executeScript and extension pages share. Pages add their own namespaces
// (pages.js). Content scripts run in their extension's own isolated world and extension
// pages in their own views, so nothing here runs in a web page's world.

// A port's messages that wait at once for the other end to take them (see makePort), and
// their characters (one message may be longer).
const PORT_POSTS_OUT = 16;
const PORT_BYTES_OUT = 4194304;
// The error both ends of a port hear when it lost a message on its way.
const PORT_OVERFLOW = "Too many messages are waiting on this port; it was disconnected.";

function nullToUndefined(value) {
  return value === null ? undefined : value;
}

function escapeRegex(text) {
  return text.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
}

// chrome.i18n.getMessage over the extension's catalogue (keys in lower case).
function getMessage(messages, extensionId, name, substitutions) {
  const key = String(name).toLowerCase();
  if (key === "@@extension_id") return extensionId;
  if (key === "@@ui_locale") return String(navigator.language).replace("-", "_");
  const message = Object.prototype.hasOwnProperty.call(messages, key) ? messages[key] : undefined;
  if (!message || typeof message !== "object") return "";
  const list =
    substitutions === undefined || substitutions === null ? [] : Array.isArray(substitutions) ? substitutions : [substitutions];
  const substitute = (text) =>
    text.replace(/\$(\d)/g, (whole, digit) => {
      const value = list[Number(digit) - 1];
      return value === undefined ? "" : String(value);
    });
  const text = message.message === undefined || message.message === null ? "" : String(message.message);
  const placeholders = message.placeholders && typeof message.placeholders === "object" ? message.placeholders : {};
  // The first of names that differ only in case wins, as it would have replaced them all.
  const contents = new Map();
  for (const placeholder of Object.keys(placeholders)) {
    const lower = placeholder.toLowerCase();
    if (contents.has(lower)) continue;
    const entry = placeholders[placeholder];
    contents.set(lower, substitute(entry && entry.content !== undefined && entry.content !== null ? String(entry.content) : ""));
  }
  // One pass over the message's own text: what a substitution brings in (a price such as
  // "$5", a name such as "$user$") is shown as given, never read as a $n or a placeholder.
  const names = Array.from(Object.keys(placeholders), escapeRegex);
  const pattern = names.length > 0 ? new RegExp("\\$(" + names.join("|") + ")\\$|\\$(\\d)", "gi") : /\$(\d)/g;
  return text.replace(pattern, (whole, name, digit) => {
    if (names.length === 0 || digit !== undefined) return substitute(whole);
    const content = contents.get(name.toLowerCase());
    return content === undefined ? whole : content;
  });
}

function platformInfo() {
  const agent = String(navigator.userAgent || "");
  const platform = String(navigator.platform || "");
  const os = agent.includes("Android") ? "android" : platform.includes("Mac") ? "mac" : platform.includes("Win") ? "win" : "linux";
  return { os, arch: "x86-64", nacl_arch: "x86-64" };
}

// Defines api[name] as the value `build` gives on the first access: most scripts touch one
// or two namespaces, and making every namespace's functions and events for every script in
// every frame is most of the API's cost. The value then replaces the accessor, so every
// later access gives the same object, and an assignment replaces it as it would a value
// (an API object the extension froze keeps the accessor, which gives the same object).
function lazyNamespace(api, name, build) {
  let built = false;
  let value;
  const settle = (given) => {
    built = true;
    value = given;
    try {
      Object.defineProperty(api, name, { value, writable: true, enumerable: true, configurable: true });
    } catch (e) {
      // Frozen: the accessor stays and keeps giving this value.
    }
    return value;
  };
  Object.defineProperty(api, name, {
    get: () => (built ? value : settle(build())),
    set: settle,
    enumerable: true,
    configurable: true,
  });
}

// The API object of one owner ("ext:" and the extension id), made at once: extension pages
// and executeScript code.
function makeChrome(entry, hold) {
  return chromeOf(entry, hold).api();
}

// Starts one owner's side in this copy: the copy listens for the owner's events and a
// content script says "hello", which tells the browser that this extension has scripts in
// the tab. The API object is made by the first `api()` (a content script's code that runs
// later makes it only then, so the frame's document start pays for none of it); for a page
// (context other than "content") the page namespaces are added. With `hold`, events that
// nobody here could hear yet wait for the script's code (see `gate` below) until the
// caller calls the API's `_start`.
// A held content script in a sub-frame listens and says hello only when its API is made:
// sub-frames never take messages or connections, and every other event (storage changes,
// ports) needs a listener or a port that only the script's code can make. Its frame's
// document start then pays for neither request.
function chromeOf(entry, hold) {
  const owner = String(entry.owner);
  const page = context !== "content";
  const call = (op, fields) => send(owner, op, fields);
  // The API object once made, and what hands it the owner's events.
  let api = null;
  let dispatch = null;
  let runtimeBuilt = false;

  function build() {
    const extensionId = owner.slice(4);
    const origin = typeof entry.origin === "string" ? entry.origin : "";
    // The catalogue: an object, or (from the bundle) its JSON text, read on the first
    // getMessage: a catalogue can hold hundreds of messages, and most content scripts never
    // ask for one in most frames.
    let catalogue = null;
    const messages = () => {
      if (catalogue === null) {
        let given = entry.messages;
        if (typeof given === "string") {
          try {
            given = JSON.parse(given);
          } catch (e) {
            given = null;
          }
        }
        catalogue = given && typeof given === "object" ? given : {};
      }
      return catalogue;
    };
    api = {};
    // Message ports and native ports this copy holds, by number.
    const ports = new Map();
    const nativePorts = new Map();

    // A port: queues what it is given until the browser has numbered it. `kind` names the
    // operations ("port" or "native").
    //
    // What it is given leaves in order, and no faster than the other end takes it: the
    // browser answers a message port's "port.post" once the message was handed to the
    // pages it goes to, and at most PORT_POSTS_OUT messages and PORT_BYTES_OUT characters
    // of one port wait for that at once; the rest wait here (the sender is slowed down, no
    // message is dropped). Where a bound is hit all the same (the other end's event log let
    // a message go before its page took it), the port is disconnected with an error on
    // both ends: from the browser, or from the receiving end when it finds a message
    // missing (each message of a port carries its number on its way, `n`).
    function makePort(name, sender, kind, table) {
      const port = { name: name === undefined || name === null ? "" : String(name), sender };
      port.onMessage = event();
      port.onDisconnect = event();
      let closed = false;
      let number = null;
      const queue = [];
      let out = 0;
      let outBytes = 0;
      let received = 0;
      const pump = () => {
        while (!closed && number !== null && queue.length > 0) {
          const next = queue[0];
          if (out > 0 && (out >= PORT_POSTS_OUT || outBytes + next.size > PORT_BYTES_OUT)) return;
          queue.shift();
          out++;
          outBytes += next.size;
          const sentOn = number;
          const done = () => {
            out--;
            outBytes -= next.size;
            pump();
          };
          call(kind + ".post", { port: sentOn, msg: next.value }).then(done, (error) => {
            done();
            if (closed) return;
            if (kind === "native") {
              // The browser keeps the port open after a failed write; once this side has
              // closed it nothing could end its host any more, so it is ended here too.
              call(kind + ".disconnect", { port: sentOn }).catch(() => {});
              close(messageOf(error));
            } else if (messageOf(error) === PORT_OVERFLOW) {
              close(PORT_OVERFLOW);
            }
            // Otherwise the other end left: its disconnection is on its way.
          });
        }
      };
      const close = (error) => {
        if (closed) return;
        closed = true;
        queue.length = 0;
        if (number !== null) table.delete(number);
        number = null;
        if (typeof error === "string") {
          api.runtime.lastError = { message: error };
          try {
            port.onDisconnect.fire(port);
          } finally {
            api.runtime.lastError = undefined;
          }
        } else {
          port.onDisconnect.fire(port);
        }
      };
      // A message that came with its number: the next one is delivered, one after a gap
      // ends the port (both ends hear of it), one seen before is ignored.
      const receive = (message) => {
        if (typeof message.n === "number") {
          if (message.n <= received) return;
          if (message.n !== received + 1) {
            const lostOn = number;
            close(PORT_OVERFLOW);
            if (lostOn !== null) call(kind + ".disconnect", { port: lostOn, lost: true }).catch(() => {});
            return;
          }
          received = message.n;
        }
        port.onMessage.fire(message.msg, port);
      };
      const open = (n) => {
        if (closed) {
          call(kind + ".disconnect", { port: n }).catch(() => {});
          return;
        }
        number = n;
        table.set(n, { port, close, receive });
        pump();
      };
      port.postMessage = function (message) {
        if (closed) throw new Error("Attempting to use a disconnected port object");
        const text = message === undefined ? "null" : JSON.stringify(message);
        const value = text === undefined ? null : JSON.parse(text);
        queue.push({ value, size: text === undefined ? 4 : text.length });
        pump();
      };
      port.disconnect = function () {
        if (closed) return;
        closed = true;
        queue.length = 0;
        if (number === null) return;
        table.delete(number);
        call(kind + ".disconnect", { port: number }).catch(() => {});
        number = null;
      };
      return { port, open, close };
    }

    // Opens a port from this side: the browser's answer is its number.
    function connectPort(name, op, fields, kind, table) {
      const made = makePort(name, undefined, kind, table);
      call(op, fields).then(
        (n) => {
          if (typeof n === "number") made.open(n);
          else made.close("Could not establish connection. Receiving end does not exist.");
        },
        (error) => made.close(messageOf(error))
      );
      return made.port;
    }

    function openPort(name, tabId) {
      // `top`: which of the page's frames takes what comes back on the port.
      const fields = { name, top: isTop };
      if (tabId !== undefined) fields.tabId = tabId;
      return connectPort(name, "port.connect", fields, "port", ports);
    }

    function connectNative(app) {
      return connectPort("", "native.connect", { app }, "native", nativePorts);
    }

    function storageArea(area) {
      return {
        get() {
          const { list, callback } = split(arguments);
          return withCallback(call("get", { area, keys: list[0] === undefined ? null : list[0] }), callback, api);
        },
        set() {
          const { list, callback } = split(arguments);
          return withCallback(call("set", { area, items: list[0] }).then(() => undefined), callback, api);
        },
        remove() {
          const { list, callback } = split(arguments);
          return withCallback(call("remove", { area, keys: list[0] }).then(() => undefined), callback, api);
        },
        clear() {
          return withCallback(call("clear", { area }).then(() => undefined), split(arguments).callback, api);
        },
        getBytesInUse: noop(api, 0),
        setAccessLevel: noop(api, undefined),
        onChanged: event(),
        QUOTA_BYTES: 10485760,
      };
    }

    lazyNamespace(api, "storage", () => ({
      local: storageArea("local"),
      sync: storageArea("sync"),
      session: storageArea("session"),
      managed: storageArea("managed"),
      onChanged: event(),
    }));

    lazyNamespace(api, "i18n", () => ({
      getMessage: (name, substitutions) => getMessage(messages(), extensionId, name, substitutions),
      getUILanguage: () => navigator.language,
      getAcceptLanguages: function () {
        return withCallback(Promise.resolve([navigator.language]), split(arguments).callback, api);
      },
      detectLanguage: function () {
        return withCallback(Promise.resolve({ isReliable: false, languages: [] }), split(arguments).callback, api);
      },
    }));

    const getURL = (path) => origin + "/" + String(path).replace(/^\//, "");

    // Made on first access like the others; the events that wait for a listener (below)
    // count it as having none until then.
    lazyNamespace(api, "runtime", () => {
      runtimeBuilt = true;
      return holdUntilHeard({
        id: extensionId,
        lastError: undefined,
        getURL,
        getManifest: () => (entry.manifest && typeof entry.manifest === "object" ? entry.manifest : {}),
        sendMessage: function () {
          const { list, callback } = split(arguments);
          const payload = list.length >= 2 && typeof list[0] === "string" ? list[1] : list[0];
          return withCallback(sendMessage(owner, "sendMessage", { payload }).then(nullToUndefined), callback, api);
        },
        connect: function () {
          const list = Array.prototype.slice.call(arguments);
          if (typeof list[0] === "string") list.shift();
          const info = list[0];
          return openPort(info && info.name !== undefined && info.name !== null ? String(info.name) : "");
        },
        connectNative,
        sendNativeMessage: function (app, message, callback) {
          const answer = new Promise((resolve, reject) => {
            const port = connectNative(app);
            let done = false;
            port.onMessage.addListener((reply) => {
              if (done) return;
              done = true;
              resolve(reply);
              port.disconnect();
            });
            port.onDisconnect.addListener(() => {
              if (done) return;
              done = true;
              const error = api.runtime.lastError;
              reject(new Error(error ? error.message : "Native host has exited."));
            });
            port.postMessage(message);
          });
          return withCallback(answer, callback, api);
        },
        onMessage: event(),
        onMessageExternal: event(),
        onConnect: event(),
        onConnectExternal: event(),
        onInstalled: event(),
        onStartup: event(),
        onSuspend: event(),
        onUpdateAvailable: event(),
        getPlatformInfo: function () {
          return withCallback(Promise.resolve(platformInfo()), split(arguments).callback, api);
        },
        openOptionsPage: function () {
          const callback = split(arguments).callback;
          const manifest = api.runtime.getManifest();
          const options = manifest.options_ui && typeof manifest.options_ui.page === "string" ? manifest.options_ui.page : manifest.options_page;
          const opened =
            typeof options === "string" ? call("tabs.create", { props: { url: getURL(options) } }).then(() => undefined) : Promise.resolve();
          return withCallback(opened, callback, api);
        },
        setUninstallURL: noop(api, undefined),
        reload: () => location.reload(),
        requestUpdateCheck: noop(api, ["no_update"]),
        getContexts: noop(api, []),
      });
    });

    lazyNamespace(api, "extension", () => ({
      getURL,
      inIncognitoContext: false,
      getBackgroundPage: () => null,
      getViews: () => [],
      isAllowedIncognitoAccess: noop(api, false),
      isAllowedFileSchemeAccess: noop(api, false),
    }));

    Object.defineProperty(api, "_connectTab", {
      value: (tabId, info) => openPort(info && info.name !== undefined && info.name !== null ? String(info.name) : "", tabId),
      enumerable: false,
    });

    // One page answers a message once: the record is shared by every script of the owner in
    // the page; "none" is sent once all of them have declined.
    function onMessageEvent(message) {
      const answer = message.answer && typeof message.answer === "object" ? message.answer : { left: 1, done: false };
      const respond = (fields) => call("respond", Object.assign({ rid: message.rid }, fields)).catch(() => {});
      const sendResponse = (response) => {
        if (answer.done) return;
        answer.done = true;
        respond({ payload: response === undefined ? null : response });
      };
      let open = false;
      for (const result of api.runtime.onMessage.fire(message.payload, message.sender || {}, sendResponse)) {
        if (result === true) {
          open = true;
        } else if (result && typeof result.then === "function") {
          open = true;
          result.then(
            (value) => sendResponse(value),
            () => sendResponse(null)
          );
        }
      }
      if (open) return;
      answer.left -= 1;
      if (!answer.done && answer.left <= 0) {
        answer.done = true;
        respond({ none: true });
      }
    }

    function fireNamed(namespace, name, args) {
      if (!namespace || typeof name !== "string" || !Object.prototype.hasOwnProperty.call(namespace, name)) return;
      const target = namespace[name];
      if (target && typeof target.fire === "function") target.fire(...(Array.isArray(args) ? args : []));
    }

    function deliver(message) {
      switch (message.event) {
        case "message":
          onMessageEvent(message);
          break;
        case "storage": {
          api.storage.onChanged.fire(message.changes, message.area);
          const area = message.area;
          if (area === "local" || area === "sync" || area === "session" || area === "managed") {
            api.storage[area].onChanged.fire(message.changes);
          }
          break;
        }
        case "tabs":
        case "windows":
          fireNamed(api[message.event], message.name, message.args);
          break;
        case "webRequest":
          if (api.webRequest && typeof api.webRequest._deliver === "function") api.webRequest._deliver(message.names, message.details);
          break;
        case "connect": {
          if (typeof message.port !== "number") break;
          const made = makePort(message.name, message.sender || {}, "port", ports);
          made.open(message.port);
          api.runtime.onConnect.fire(made.port);
          break;
        }
        case "port": {
          const held = ports.get(message.port);
          if (held) held.receive(message);
          break;
        }
        case "portDisconnect": {
          const held = ports.get(message.port);
          if (held) held.close(typeof message.error === "string" ? message.error : undefined);
          break;
        }
        case "native": {
          const held = nativePorts.get(message.port);
          if (held) held.receive(message);
          break;
        }
        case "nativeDisconnect": {
          const held = nativePorts.get(message.port);
          if (held) held.close(typeof message.error === "string" ? message.error : undefined);
          break;
        }
        default:
          break;
      }
    }

    Object.defineProperty(api, "_start", {
      value: () => {
        if (started) return;
        started = true;
        release();
      },
      enumerable: false,
    });
    dispatch = deliver;
    if (page) addPageNamespaces(api, entry);
  }

  // The script says hello (or its page does) before its code has run, and its listeners
  // come with that code: a message or connection that arrives in between, while nobody
  // listens, waits for the code rather than being declined. Everything after it waits too,
  // so that the order of events holds. A listener added meanwhile releases them.
  let started = !hold;
  let held = [];
  // Before the API exists nobody listens at all: messages and connections wait, and any
  // other event (storage, ports) has no listener and no port to reach.
  const unheard = (message) =>
    (message.event === "message" && (!runtimeBuilt || !api.runtime.onMessage.hasListeners())) ||
    (message.event === "connect" && (!runtimeBuilt || !api.runtime.onConnect.hasListeners()));
  function gate(message) {
    if (!started && (held.length > 0 || unheard(message))) {
      held.push(message);
      return;
    }
    if (dispatch !== null) dispatch(message);
  }
  function release() {
    const list = held;
    held = [];
    for (const message of list) gate(message);
  }
  // A listener added to the runtime's message or connect event releases what waited.
  function holdUntilHeard(runtime) {
    for (const listened of [runtime.onMessage, runtime.onConnect]) {
      const add = listened.addListener;
      listened.addListener = function (f) {
        add.call(this, f);
        if (held.length > 0) Promise.resolve().then(release);
      };
    }
    return runtime;
  }
  let subscribed = false;
  function subscribe() {
    if (subscribed) return;
    subscribed = true;
    onEvents(owner, gate);
    if (!page) call("hello", { top: isTop }).catch(() => {});
  }
  if (!(hold && !isTop && !page)) subscribe();
  return {
    api() {
      if (api === null) {
        subscribe();
        build();
      }
      return api;
    },
  };
}

// The API as the globals `chrome` and `browser` of this copy's world, for code that looks
// for it there rather than in its parameters: the WebExtension polyfill refuses to load
// without `globalThis.chrome.runtime.id`, and scripts keep what they made under
// `window.browser`. Content scripts and executeScript code run in their extension's own
// world, so only that extension's scripts see these; the page's world and other
// extensions' worlds have globals of their own. The first copy of the frame whose code runs
// defines them (its API serves the same owner as any other copy there), and what the
// extension's own code put there stays. Own properties only: an element whose id is
// "chrome" shows through `window.chrome` but is no API.
function exposeApi(api) {
  for (const name of ["chrome", "browser"]) {
    if (hasOwn(win, name)) continue;
    try {
      $defineProperty(win, name, { value: api, writable: true, configurable: true, enumerable: false });
    } catch (e) {
      // A global the world cannot take: the code still has its parameters.
    }
  }
}

// A content script: runs in frames it matches (the top frame only, unless allFrames), adds
// its styles at once and runs its code when runAt says, with the API (built then) as
// `chrome` and `browser`, both as parameters and as globals of the world.
function contentScript(entry, code) {
  if (!isTop && !entry.allFrames) return;
  if (!matches(entry, String(location.href))) return;
  styleOwner = String(entry.owner);
  errorOwner = styleOwner;
  if (Array.isArray(entry.css)) {
    for (const css of entry.css) {
      if (typeof css === "string") addStyle(css);
    }
  }
  if (typeof code !== "function") return;
  const chrome = chromeOf(entry, true);
  at(entry.runAt, () => {
    const api = chrome.api();
    exposeApi(api);
    try {
      watchResult(code.call(window, api, api));
    } finally {
      api._start();
    }
  });
}

// Code run by scripting.executeScript: the API as a content script has it; the code's value
// is the value of the call. Never in a page of another extension: there the code could read
// that page and load its runtime, and so act as that extension. The browser refuses such a
// tab before it sends the script, but the tab's address may already be a newer load's while
// the other extension's page is still the one shown, so the page's own address decides.
function injected(entry, fn) {
  // The address and the origin: a blob: or about:blank document that another extension's
  // page made is that extension's too.
  for (const text of [String(location.href), String(self.origin)]) {
    const shown = /^(?:blob:)?sf-ext:\/\/([^/?#]*)/i.exec(text);
    if (shown && "ext:" + shown[1].toLowerCase() !== entry.owner) {
      throw new Error("Cannot access a sf-ext:// URL of a different extension");
    }
  }
  const api = makeChrome(entry);
  exposeApi(api);
  return fn.call(window, api, api);
}

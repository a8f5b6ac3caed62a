// Extension pages: the background page, the pop-up, the options page and every other page
// of an extension, each in its own view on the extension's sf-ext origin. The runtime
// arrives with the page (the extension server's runtime script) and `extensionPage` gets the
// page's boot configuration.

// Permission names that name an API namespace: such a permission is available only when the
// API object has a member of that name.
const NAMESPACE_PERMISSIONS = new Set([
  "privacy", "proxy", "history", "bookmarks", "sessions", "tabGroups", "topSites", "downloads", "cookies",
  "management", "notifications", "idle", "webNavigation", "contextMenus", "alarms", "scripting", "offscreen",
  "sidePanel", "declarativeNetRequest", "browsingData", "contentSettings", "debugger", "fontSettings", "gcm",
  "identity", "pageCapture", "power", "printerProvider", "search", "system.cpu", "system.memory",
  "system.storage", "tabCapture", "tts", "ttsEngine", "wallpaper", "webRequest",
]);

const GRANTED_PERMISSIONS_KEY = "__sf_granted_permissions";

// Longer delays than a timer can hold (about 24.8 days) are waited for in steps.
const MAX_TIMER_DELAY = 2147483647;
function longTimer(fn, delay) {
  const handle = { id: null };
  const due = Date.now() + delay;
  const arm = (ms) => {
    handle.id = setTimeout(() => {
      const left = due - Date.now();
      if (left > 0) arm(Math.min(left, MAX_TIMER_DELAY));
      else fn();
    }, ms);
  };
  arm(Math.min(Math.max(0, delay), MAX_TIMER_DELAY));
  return handle;
}

function bytesToBase64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 32768) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  }
  return btoa(text);
}

function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Requests to other origins over http and https go through the browser, with the
// extension's host permissions; anything the browser does not permit goes out as the
// page's own request.
function installFetch(owner) {
  const pageFetch = window.fetch;
  if (typeof pageFetch !== "function" || pageFetch.__sfHost) return;
  const replacement = async function fetch(input, init) {
    const request = new Request(input, init);
    const url = new URL(request.url, location.href);
    if (url.origin === location.origin || (url.protocol !== "http:" && url.protocol !== "https:")) {
      return pageFetch.call(window, request);
    }
    const method = request.method;
    let body = null;
    if (method !== "GET" && method !== "HEAD") {
      body = bytesToBase64(new Uint8Array(await request.clone().arrayBuffer()));
    }
    const headers = [];
    request.headers.forEach((value, name) => headers.push([name, value]));
    let answer;
    try {
      answer = await send(owner, "net.fetch", { url: url.href, method, headers, body });
    } catch (error) {
      if (messageOf(error) === "not permitted") return pageFetch.call(window, request);
      throw new TypeError("Failed to fetch");
    }
    if (!answer || typeof answer !== "object") throw new TypeError("Failed to fetch");
    const status = Number(answer.status);
    const empty = method === "HEAD" || status === 101 || status === 204 || status === 205 || status === 304;
    const responseHeaders = new Headers();
    if (Array.isArray(answer.headers)) {
      for (const header of answer.headers) {
        try {
          responseHeaders.append(String(header[0]), String(header[1]));
        } catch (e) {
          // A header the page's Headers refuse is left out.
        }
      }
    }
    let response;
    try {
      response = new Response(empty ? null : base64ToBytes(typeof answer.body === "string" ? answer.body : ""), {
        status,
        statusText: typeof answer.statusText === "string" ? answer.statusText : "",
        headers: responseHeaders,
      });
    } catch (e) {
      // A status no Response can carry (a 1xx) or a body that is not base64.
      throw new TypeError("Failed to fetch");
    }
    Object.defineProperty(response, "url", { value: typeof answer.url === "string" ? answer.url : url.href });
    return response;
  };
  Object.defineProperty(replacement, "__sfHost", { value: true });
  window.fetch = replacement;
}

// importScripts of a background page: each address is fetched synchronously and run in the
// global scope, in order.
function importScriptsFunction() {
  return function importScripts(...addresses) {
    for (const address of addresses) {
      const url = new URL(String(address), location.href).href;
      const xhr = new XMLHttpRequest();
      xhr.open("GET", url, false);
      xhr.send();
      if (xhr.status < 200 || xhr.status > 299) {
        throw new DOMException("Failed to load " + url + " (" + xhr.status + ")", "NetworkError");
      }
      (0, eval)(xhr.responseText + "\n//# sourceURL=" + url);
    }
  };
}

function tabIdOf(value) {
  return typeof value === "number" ? value : null;
}

// Adds what only extension pages have to the API object.
function addPageNamespaces(api, entry) {
  const owner = String(entry.owner);
  const manifest = entry.manifest && typeof entry.manifest === "object" ? entry.manifest : {};
  const call = (op, fields) => send(owner, op, fields);
  // An API function posting `op` with the fields made from its arguments (callback removed).
  const posting = (op, fieldsOf, transform) =>
    function () {
      const { list, callback } = split(arguments);
      const fields = fieldsOf(list);
      let answer = op === "tabs.sendMessage" ? sendMessage(owner, op, fields) : call(op, fields);
      if (transform) answer = answer.then(transform);
      return withCallback(answer, callback, api);
    };
  const resolving = (valueOf) =>
    function () {
      const { list, callback } = split(arguments);
      let value;
      try {
        value = valueOf(list);
      } catch (e) {
        return withCallback(Promise.reject(e), callback, api);
      }
      return withCallback(Promise.resolve(value), callback, api);
    };
  const events = (names) => {
    const out = {};
    for (const name of names) out[name] = event();
    return out;
  };

  installFetch(owner);

  // tabs.executeScript answers one result per frame, as the extension platform's older form
  // has it.
  const frameResults = (answer) => (Array.isArray(answer) ? answer.map((r) => (r && typeof r === "object" ? r.result : r)) : answer);
  api.tabs = Object.assign(
    {
      TAB_ID_NONE: -1,
      query: posting("tabs.query", (l) => ({ query: l[0] === undefined || l[0] === null ? {} : l[0] })),
      get: posting("tabs.get", (l) => ({ tabId: l[0] })),
      getCurrent: resolving(() => undefined),
      create: posting("tabs.create", (l) => ({ props: l[0] === undefined || l[0] === null ? {} : l[0] })),
      update: posting("tabs.update", (l) => {
        const hasId = typeof l[0] === "number";
        const props = hasId ? l[1] : typeof l[0] === "object" && l[0] !== null ? l[0] : l[1];
        return { tabId: hasId ? l[0] : null, props: props === undefined || props === null ? {} : props };
      }),
      remove: posting("tabs.remove", (l) => ({ tabIds: Array.isArray(l[0]) ? l[0] : l[0] === undefined ? [] : [l[0]] }), () => undefined),
      reload: posting("tabs.reload", (l) => ({ tabId: tabIdOf(l[0]) }), () => undefined),
      sendMessage: posting("tabs.sendMessage", (l) => ({ tabId: l[0], payload: l[1] }), nullToUndefined),
      connect: (tabId, info) => api._connectTab(tabId, info),
      executeScript: posting(
        "scripting.executeScript",
        (l) => {
          const details = (typeof l[0] === "number" ? l[1] : l[0]) || {};
          return {
            tabId: tabIdOf(l[0]),
            code: typeof details.code === "string" ? details.code : null,
            files: typeof details.file === "string" ? [details.file] : [],
          };
        },
        frameResults
      ),
      insertCSS: posting(
        "scripting.insertCSS",
        (l) => {
          const details = (typeof l[0] === "number" ? l[1] : l[0]) || {};
          return {
            tabId: tabIdOf(l[0]),
            css: typeof details.code === "string" ? details.code : null,
            files: typeof details.file === "string" ? [details.file] : [],
          };
        },
        () => undefined
      ),
    },
    events([
      "onUpdated", "onActivated", "onRemoved", "onCreated", "onReplaced", "onHighlighted", "onMoved", "onAttached",
      "onDetached", "onZoomChange",
    ])
  );

  const infoOf = (value) => (value === undefined || value === null ? {} : value);
  api.windows = Object.assign(
    {
      WINDOW_ID_CURRENT: -2,
      WINDOW_ID_NONE: -1,
      getCurrent: posting("windows.getCurrent", (l) => ({ info: infoOf(l[0]) })),
      getLastFocused: posting("windows.getLastFocused", (l) => ({ info: infoOf(l[0]) })),
      getAll: posting("windows.getAll", (l) => ({ info: infoOf(l[0]) })),
      get: posting("windows.get", (l) => ({ windowId: l[0], info: l[1] })),
      update: posting("windows.update", (l) => ({ windowId: l[0], info: l[1] })),
      create: posting("windows.create", (l) => ({ data: infoOf(l[0]) })),
      remove: posting("windows.remove", (l) => ({ windowId: l[0] }), () => undefined),
    },
    events(["onFocusChanged", "onCreated", "onRemoved"])
  );

  const targetTab = (details) => (details && details.target && typeof details.target === "object" ? details.target.tabId : undefined);
  api.scripting = {
    ExecutionWorld: { ISOLATED: "ISOLATED", MAIN: "MAIN" },
    executeScript: posting("scripting.executeScript", (l) => {
      const details = l[0] || {};
      const code =
        typeof details.func === "function"
          ? "(" + String(details.func) + ").apply(null, " + JSON.stringify(Array.isArray(details.args) ? details.args : []) + ")"
          : null;
      return { tabId: targetTab(details), code, files: Array.isArray(details.files) ? details.files : [] };
    }),
    insertCSS: posting(
      "scripting.insertCSS",
      (l) => {
        const details = l[0] || {};
        return {
          tabId: targetTab(details),
          css: typeof details.css === "string" ? details.css : null,
          files: Array.isArray(details.files) ? details.files : [],
        };
      },
      () => undefined
    ),
    removeCSS: noop(api, undefined),
    registerContentScripts: posting("scripting.registerContentScripts", (l) => ({ scripts: l[0] }), () => undefined),
    updateContentScripts: posting("scripting.updateContentScripts", (l) => ({ scripts: l[0] }), () => undefined),
    unregisterContentScripts: posting(
      "scripting.unregisterContentScripts",
      (l) => ({ ids: l[0] && Array.isArray(l[0].ids) ? l[0].ids : null }),
      () => undefined
    ),
    getRegisteredContentScripts: posting("scripting.getRegisteredContentScripts", (l) => ({
      ids: l[0] && Array.isArray(l[0].ids) ? l[0].ids : null,
    })),
  };

  const ruleIds = (l) => (l[0] && Array.isArray(l[0].ruleIds) ? l[0].ruleIds : null);
  api.declarativeNetRequest = {
    MAX_NUMBER_OF_STATIC_RULESETS: 100,
    MAX_NUMBER_OF_ENABLED_STATIC_RULESETS: 50,
    MAX_NUMBER_OF_DYNAMIC_RULES: 30000,
    MAX_NUMBER_OF_SESSION_RULES: 5000,
    MAX_NUMBER_OF_REGEX_RULES: 1000,
    GUARANTEED_MINIMUM_STATIC_RULES: 30000,
    DYNAMIC_RULESET_ID: "_dynamic",
    SESSION_RULESET_ID: "_session",
    getEnabledRulesets: posting("dnr.getEnabledRulesets", () => ({})),
    updateEnabledRulesets: posting("dnr.updateEnabledRulesets", (l) => ({ options: l[0] }), () => undefined),
    getDynamicRules: posting("dnr.getRules", (l) => ({ kind: "dynamic", ids: ruleIds(l) })),
    getSessionRules: posting("dnr.getRules", (l) => ({ kind: "session", ids: ruleIds(l) })),
    updateDynamicRules: posting("dnr.updateRules", (l) => ({ kind: "dynamic", options: l[0] }), () => undefined),
    updateSessionRules: posting("dnr.updateRules", (l) => ({ kind: "session", options: l[0] }), () => undefined),
    getAvailableStaticRuleCount: noop(api, 30000),
    isRegexSupported: noop(api, { isSupported: false, reason: "syntaxError" }),
    setExtensionActionOptions: noop(api, undefined),
    getMatchedRules: noop(api, { rulesMatchedInfo: [] }),
    testMatchOutcome: noop(api, { matchedRules: [] }),
    onRuleMatchedDebug: event(),
  };

  api.downloads = {
    download: posting("tabs.create", (l) => ({ props: { url: l[0] && l[0].url } })),
  };

  // Alarms live as long as the page.
  const alarms = new Map();
  const alarmRecord = (alarm) => {
    const out = { name: alarm.name, scheduledTime: alarm.scheduledTime };
    if (alarm.periodInMinutes !== undefined) out.periodInMinutes = alarm.periodInMinutes;
    return out;
  };
  const cancelAlarm = (name) => {
    const alarm = alarms.get(name);
    if (!alarm) return false;
    clearTimeout(alarm.timer.id);
    alarms.delete(name);
    return true;
  };
  const onAlarm = event();
  api.alarms = {
    create: resolving((l) => {
      const name = typeof l[0] === "string" ? l.shift() : "";
      const info = l[0] && typeof l[0] === "object" ? l[0] : {};
      // A period of nothing would ring again at once, for ever; a time that is not a
      // number would ring at once and report its time as NaN.
      if (typeof info.periodInMinutes === "number" && !(info.periodInMinutes > 0)) {
        throw new Error("periodInMinutes must be a positive number");
      }
      for (const key of ["delayInMinutes", "when"]) {
        if (typeof info[key] === "number" && Number.isNaN(info[key])) throw new Error(key + " must be a number");
      }
      cancelAlarm(name);
      const period = typeof info.periodInMinutes === "number" ? info.periodInMinutes * 60000 : null;
      const delay =
        typeof info.when === "number"
          ? Math.max(0, info.when - Date.now())
          : (typeof info.delayInMinutes === "number"
              ? info.delayInMinutes
              : typeof info.periodInMinutes === "number"
                ? info.periodInMinutes
                : 0) * 60000;
      const alarm = { name, scheduledTime: Date.now() + delay, periodInMinutes: info.periodInMinutes, timer: null };
      const ring = () => {
        if (alarms.get(name) !== alarm) return;
        const rung = alarmRecord(alarm);
        if (period !== null) {
          alarm.scheduledTime = Date.now() + period;
          alarm.timer = longTimer(ring, period);
        } else {
          alarms.delete(name);
        }
        onAlarm.fire(rung);
      };
      alarm.timer = longTimer(ring, delay);
      alarms.set(name, alarm);
      return undefined;
    }),
    get: resolving((l) => {
      const alarm = alarms.get(typeof l[0] === "string" ? l[0] : "");
      return alarm ? alarmRecord(alarm) : undefined;
    }),
    getAll: resolving(() => Array.from(alarms.values(), alarmRecord)),
    clear: resolving((l) => cancelAlarm(typeof l[0] === "string" ? l[0] : "")),
    clearAll: resolving(() => {
      for (const name of Array.from(alarms.keys())) cancelAlarm(name);
      return true;
    }),
    onAlarm,
  };

  // Permissions: the manifest's, plus those granted later (kept in the origin's storage, so
  // every page of the extension sees them).
  const manifestPermissions = Array.isArray(manifest.permissions) ? manifest.permissions.filter((p) => typeof p === "string") : [];
  const storedExtras = () => {
    try {
      const stored = JSON.parse(localStorage.getItem(GRANTED_PERMISSIONS_KEY));
      return Array.isArray(stored) ? stored.filter((p) => typeof p === "string") : [];
    } catch (e) {
      return [];
    }
  };
  const storeExtras = (extras) => {
    try {
      localStorage.setItem(GRANTED_PERMISSIONS_KEY, JSON.stringify(extras));
    } catch (e) {
      // Storage failures are not the caller's concern.
    }
  };
  const granted = () => new Set([...manifestPermissions, ...storedExtras()]);
  const available = (name) => !NAMESPACE_PERMISSIONS.has(name) || Object.prototype.hasOwnProperty.call(api, name);
  const asked = (o) => (o && Array.isArray(o.permissions) ? o.permissions.map(String) : []);
  // Host permissions: the manifest's own, plus the optional ones granted, which the browser
  // keeps, as its cross-origin fetches count them.
  const hostPermissions = Array.isArray(manifest.host_permissions) ? manifest.host_permissions.filter((p) => typeof p === "string") : [];
  const askedOrigins = (o) => (o && Array.isArray(o.origins) ? o.origins.map(String) : []);
  const grantedOrigins = () => call("permissions.origins", {}).then((list) => (Array.isArray(list) ? list : []), () => []);
  api.permissions = {
    contains: resolving(async (l) => {
      const have = granted();
      if (!asked(l[0]).every((name) => have.has(name) && available(name))) return false;
      const origins = askedOrigins(l[0]);
      if (origins.length === 0) return true;
      const hosts = new Set([...hostPermissions, ...manifestPermissions, ...(await grantedOrigins())]);
      return origins.every((origin) => hosts.has(origin));
    }),
    request: resolving(async (l) => {
      const names = asked(l[0]);
      if (!names.every(available)) return false;
      const origins = askedOrigins(l[0]);
      if (origins.length > 0 && (await call("permissions.request", { origins })) !== true) return false;
      const extras = storedExtras();
      for (const name of names) {
        if (!manifestPermissions.includes(name) && !extras.includes(name)) extras.push(name);
      }
      storeExtras(extras);
      return true;
    }),
    remove: resolving(async (l) => {
      const names = asked(l[0]).filter((name) => !manifestPermissions.includes(name));
      storeExtras(storedExtras().filter((name) => !names.includes(name)));
      const origins = askedOrigins(l[0]);
      const removed = origins.length > 0 && (await call("permissions.remove", { origins })) === true;
      return names.length > 0 || removed;
    }),
    getAll: resolving(async () => ({
      permissions: Array.from(granted()).filter(available),
      origins: [...hostPermissions, ...(await grantedOrigins()).filter((origin) => !hostPermissions.includes(origin))],
    })),
    onAdded: event(),
    onRemoved: event(),
  };

  const actionNamespace = (extra) =>
    Object.assign(
      {
        setBadgeText: noop(api, undefined),
        setBadgeBackgroundColor: noop(api, undefined),
        setBadgeTextColor: noop(api, undefined),
        setIcon: noop(api, undefined),
        setTitle: noop(api, undefined),
        setPopup: noop(api, undefined),
        enable: noop(api, undefined),
        disable: noop(api, undefined),
        openPopup: noop(api, undefined),
        getBadgeText: noop(api, ""),
        getTitle: noop(api, ""),
        getPopup: noop(api, ""),
        getBadgeBackgroundColor: noop(api, [0, 0, 0, 0]),
        isEnabled: noop(api, true),
        getUserSettings: noop(api, { isOnToolbar: false }),
        onClicked: event(),
      },
      extra
    );
  api.action = actionNamespace({});
  api.browserAction = actionNamespace({});
  api.pageAction = actionNamespace({ show: noop(api, undefined), hide: noop(api, undefined) });

  let menuCounter = 0;
  const menus = {
    create(props, callback) {
      const id = props && props.id !== undefined ? props.id : ++menuCounter;
      if (typeof callback === "function") setTimeout(() => callback(), 0);
      return id;
    },
    update: noop(api, undefined),
    remove: noop(api, undefined),
    removeAll: noop(api, undefined),
    onClicked: event(),
    ContextType: {},
  };
  api.contextMenus = menus;
  api.menus = menus;

  api.notifications = {
    create: resolving((l) => {
      const id = typeof l[0] === "string" ? l.shift() : undefined;
      const options = l[0] && typeof l[0] === "object" ? l[0] : {};
      console.log("[notification]", options.title, options.message);
      return id !== undefined ? id : "n" + Date.now();
    }),
    clear: noop(api, true),
    getAll: noop(api, {}),
    onClicked: event(),
    onClosed: event(),
    onButtonClicked: event(),
  };

  api.webNavigation = Object.assign(
    { getAllFrames: noop(api, []), getFrame: noop(api, null) },
    events([
      "onBeforeNavigate", "onCommitted", "onDOMContentLoaded", "onCompleted", "onErrorOccurred", "onHistoryStateUpdated",
      "onReferenceFragmentUpdated", "onCreatedNavigationTarget",
    ])
  );
  api.commands = { getAll: noop(api, []), onCommand: event() };
  api.offscreen = {
    createDocument: noop(api, undefined),
    closeDocument: noop(api, undefined),
    hasDocument: noop(api, false),
    Reason: {},
  };
  api.userScripts = {
    register: noop(api, undefined),
    unregister: noop(api, undefined),
    update: noop(api, undefined),
    configureWorld: noop(api, undefined),
    getScripts: noop(api, []),
  };
  api.sidePanel = { setOptions: noop(api, undefined), setPanelBehavior: noop(api, undefined), open: noop(api, undefined) };
  api.idle = { queryState: noop(api, "active"), setDetectionInterval() {}, onStateChanged: event() };
  api.management = {
    getSelf: noop(api, { id: api.runtime.id, name: manifest.name, enabled: true, installType: "normal" }),
  };
  api.cookies = { get: noop(api, null), getAll: noop(api, []), set: noop(api, null), remove: noop(api, null), onChanged: event() };
  api.webRequest = webRequestNamespace(call);
}

// Whether a match pattern of a webRequest filter ("<all_urls>", or scheme "://" host path)
// matches the address; a pattern of another form matches nothing.
function urlPatternMatches(pattern, href) {
  if (typeof pattern !== "string") return false;
  if (pattern === "<all_urls>") return /^(https?|wss?|ftp|file|data):/i.test(href);
  const parts = /^(\*|https?|wss?|ftp|file):\/\/([^/]*)(\/.*)$/.exec(pattern);
  if (!parts) return false;
  let url;
  try {
    url = new URL(href);
  } catch (e) {
    return false;
  }
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  if (parts[1] === "*" ? !["http", "https", "ws", "wss"].includes(scheme) : parts[1] !== scheme) return false;
  const hostname = url.hostname.toLowerCase();
  if (parts[2] === "") {
    if (hostname !== "") return false;
  } else if (parts[2] !== "*") {
    const subdomains = parts[2].startsWith("*.");
    const port = /:(\d+)$/.exec(parts[2]);
    const name = (subdomains ? parts[2].slice(2) : parts[2]).slice(0, port ? -port[0].length : undefined);
    if (port) {
      const defaults = { http: "80", https: "443", ws: "80", wss: "443", ftp: "21" };
      if (Number(port[1]) !== Number(url.port || defaults[scheme] || NaN)) return false;
    }
    // The pattern's host is read as the address's is, so that an international name or
    // upper-case letters compare like for like.
    let host;
    try {
      host = new URL("http://" + name + "/").hostname.toLowerCase();
    } catch (e) {
      return false;
    }
    const ok = subdomains ? hostname === host || hostname.endsWith("." + host) : hostname === host;
    if (!ok) return false;
  }
  const glob = parts[3].split("*").map((piece) => piece.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")).join(".*");
  return new RegExp("^" + glob + "$").test(url.pathname + url.search);
}

// Whether a listener's filter ({urls, types, tabId, windowId}) takes the request.
function webRequestFilterTakes(filter, details) {
  if (!filter || typeof filter !== "object") return true;
  if (Array.isArray(filter.urls) && !filter.urls.some((pattern) => urlPatternMatches(pattern, details.url))) return false;
  if (Array.isArray(filter.types) && !filter.types.includes(details.type)) return false;
  if (typeof filter.tabId === "number" && filter.tabId !== details.tabId) return false;
  return true;
}

// webRequest: the browser reports the steps of the tabs' resource loads to the background
// pages that listen ("webRequest.listen" names the events). The listeners observe: what
// they answer (cancel, redirectUrl, headers) is not used, as the loads cannot be held.
function webRequestNamespace(call) {
  const listened = new Set();
  const listen = (name) => {
    if (context !== "background" || listened.has(name)) return;
    listened.add(name);
    call("webRequest.listen", { events: [name] }).catch(() => {});
  };
  const makeEvent = (name) => {
    const listeners = [];
    return {
      addListener(f, filter, extraInfoSpec) {
        if (typeof f !== "function" || listeners.some((l) => l.f === f)) return;
        listeners.push({ f, filter: filter && typeof filter === "object" ? filter : {}, spec: Array.isArray(extraInfoSpec) ? extraInfoSpec : [] });
        listen(name);
      },
      removeListener(f) {
        const i = listeners.findIndex((l) => l.f === f);
        if (i >= 0) listeners.splice(i, 1);
      },
      hasListener(f) {
        return listeners.some((l) => l.f === f);
      },
      hasListeners() {
        return listeners.length > 0;
      },
      fire(details) {
        for (const listener of listeners.slice()) {
          if (!webRequestFilterTakes(listener.filter, details)) continue;
          const given = Object.assign({}, details);
          if (!listener.spec.includes("requestHeaders")) delete given.requestHeaders;
          if (!listener.spec.includes("responseHeaders")) delete given.responseHeaders;
          for (const key of ["requestHeaders", "responseHeaders"]) {
            if (Array.isArray(given[key])) given[key] = given[key].map((h) => Object.assign({}, h));
          }
          try {
            listener.f(given);
          } catch (e) {
            logError(e);
          }
        }
      },
    };
  };
  const namespace = {};
  for (const name of [
    "onBeforeRequest", "onBeforeSendHeaders", "onSendHeaders", "onHeadersReceived", "onResponseStarted",
    "onBeforeRedirect", "onCompleted", "onErrorOccurred", "onAuthRequired",
  ]) {
    namespace[name] = makeEvent(name);
  }
  Object.assign(namespace, {
    MAX_HANDLER_BEHAVIOR_CHANGED_CALLS_PER_10_MINUTES: 20,
    OnBeforeRequestOptions: { BLOCKING: "blocking", REQUEST_BODY: "requestBody", EXTRA_HEADERS: "extraHeaders" },
    OnBeforeSendHeadersOptions: { REQUEST_HEADERS: "requestHeaders", BLOCKING: "blocking", EXTRA_HEADERS: "extraHeaders" },
    OnSendHeadersOptions: { REQUEST_HEADERS: "requestHeaders", EXTRA_HEADERS: "extraHeaders" },
    OnHeadersReceivedOptions: { BLOCKING: "blocking", RESPONSE_HEADERS: "responseHeaders", EXTRA_HEADERS: "extraHeaders" },
    OnResponseStartedOptions: { RESPONSE_HEADERS: "responseHeaders", EXTRA_HEADERS: "extraHeaders" },
    OnCompletedOptions: { RESPONSE_HEADERS: "responseHeaders", EXTRA_HEADERS: "extraHeaders" },
    handlerBehaviorChanged(callback) {
      if (typeof callback === "function") setTimeout(() => callback(), 0);
      return typeof callback === "function" ? undefined : Promise.resolve();
    },
  });
  // A step's events, in order, with the same details.
  Object.defineProperty(namespace, "_deliver", {
    value: (names, details) => {
      if (!Array.isArray(names) || !details || typeof details !== "object") return;
      for (const name of names) {
        const target = Object.prototype.hasOwnProperty.call(namespace, name) ? namespace[name] : null;
        if (target && typeof target.fire === "function") target.fire(details);
      }
    },
    enumerable: false,
  });
  return namespace;
}

// Whether every frame around this document is of the extension's origin: its own pages and
// the empty frames they fill. The scheme's server hands a page of the extension its runtime
// in any frame of the extension's views (WebKit names it the view, never the frame), also
// where a web page inside the view framed it, on an address of that web page's choosing;
// such a page gets no API, as a page the extension shares with web pages gets none in
// theirs. (The relay, in a world of its own, holds to the same rule.)
function framedByItsOwn(origin) {
  let ancestors;
  try {
    ancestors = loc.ancestorOrigins;
  } catch (e) {
    return false;
  }
  if (!ancestors || typeof ancestors.length !== "number" || origin === "") return false;
  for (let i = 0; i < ancestors.length; i++) {
    if (ancestors[i] !== origin) return false;
  }
  return true;
}

// The entry of an extension page, with its boot configuration: owner, context
// ("background" or "page"), origin, messages, manifest, installReason. Nothing at all in a
// document with someone else's frame around it.
function extensionPage(boot) {
  if (!framedByItsOwn(typeof boot.origin === "string" ? boot.origin : "")) return undefined;
  context = boot.context === "background" ? "background" : "page";
  const api = makeChrome(boot, true);
  const chrome = window.chrome && typeof window.chrome === "object" ? window.chrome : {};
  Object.assign(chrome, api);
  window.chrome = chrome;
  window.browser = chrome;
  const owner = String(boot.owner);
  const origin = typeof boot.origin === "string" ? boot.origin : "";

  if (context === "background") {
    window.importScripts = importScriptsFunction();
    window.clients = {
      matchAll: () => Promise.resolve([]),
      claim: () => Promise.resolve(),
      get: () => Promise.resolve(undefined),
      openWindow: (address) => send(owner, "tabs.create", { props: { url: String(address) } }),
    };
    window.registration = {
      scope: origin + "/",
      active: null,
      unregister: () => Promise.resolve(false),
      showNotification: () => Promise.resolve(),
    };
    window.skipWaiting = () => Promise.resolve();
  }

  send(owner, "hello", { top: isTop }).catch(() => {});

  // The page's own scripts have run once it has loaded: messages that came before any
  // listener of theirs are delivered from then on.
  const ready = () => setTimeout(() => api._start(), 0);
  if (document.readyState === "complete") ready();
  else window.addEventListener("load", ready, { once: true });

  if (context === "page") {
    // The pop-up closes when it loses the focus; the browser acts on it only for the pop-up.
    window.addEventListener("blur", () => {
      setTimeout(() => {
        if (!document.hasFocus()) send(owner, "blur", {}).catch(() => {});
      }, 50);
    });
  } else {
    const started = () =>
      setTimeout(() => {
        if (boot.installReason) api.runtime.onInstalled.fire({ reason: boot.installReason });
        else api.runtime.onStartup.fire();
      }, 0);
    if (document.readyState === "complete") started();
    else window.addEventListener("load", started, { once: true });
  }
  return chrome;
}

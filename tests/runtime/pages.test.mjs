// Extension pages: the boot, the page-only namespaces and those answered in the page.

import { test } from "node:test";
import assert from "node:assert/strict";
import { Frame, wrapPageScript } from "./harness.mjs";

const ID = "ponmlkjihgfedcbaponmlkjihgfedcba";
const OWNER = `ext:${ID}`;
const ORIGIN = `sf-ext://${ID}`;
const SECRET = "5".repeat(32);

function boot(extra = {}) {
  return JSON.stringify({
    context: "background",
    installReason: null,
    manifest: { name: "Fixture", version: "2", permissions: ["storage", "tabs", "alarms"], host_permissions: ["https://api.test/*"] },
    messages: {},
    origin: ORIGIN,
    owner: OWNER,
    ...extra,
  });
}

function page(extra = {}, options = {}) {
  const frame = new Frame({ handlers: ["sf-page"], url: `${ORIGIN}/page.html`, readyState: "loading", ...options });
  frame.run(wrapPageScript(SECRET, "handler:sf-page", `extensionPage(${boot(extra)});`));
  return frame;
}

test("extensionPage: chrome and browser are one object, hello is posted with the page's context", async () => {
  const frame = new Frame({ handlers: ["sf-page"], url: `${ORIGIN}/options.html` });
  frame.run("window.chrome = { existing: true };");
  frame.run(wrapPageScript(SECRET, "handler:sf-page", `extensionPage(${boot({ context: "page" })});`));
  assert.equal(frame.run("window.chrome === window.browser && window.chrome.existing"), true);
  assert.equal(frame.run("chrome.runtime.id"), ID);
  assert.equal(frame.run("typeof chrome.tabs.query + typeof chrome.alarms.create"), "functionfunction");
  const [hello] = frame.requestsFor("hello");
  assert.equal(hello.json.t, SECRET);
  assert.equal(hello.json.owner, OWNER);
  assert.equal(hello.json.ctx, "page");
  assert.equal(hello.json.top, true);
  assert.equal(frame.run("typeof importScripts"), "undefined");
});

// WebKit names the view to the scheme's server, never the frame: a page of the extension
// that a web frame inside the extension's view framed comes with the runtime too. Only a
// document whose every surrounding frame is of the extension's origin gets the API.
test("extensionPage: nothing in a frame with someone else's frame around it; its own frames and empty frames keep the API", async () => {
  const cases = [
    { name: "top", top: true, ancestors: [], api: true },
    { name: "framed by its own page", ancestors: [ORIGIN], api: true },
    { name: "in an empty frame its own page made", ancestors: [ORIGIN, ORIGIN], api: true },
    { name: "framed by a web page in its page", ancestors: ["http://127.0.0.1:8080", ORIGIN], api: false },
    { name: "its own page between a web page and it", ancestors: [ORIGIN, "https://evil.test", ORIGIN], api: false },
    { name: "in a data: or sandboxed frame", ancestors: ["null", ORIGIN], api: false },
    { name: "framed by another extension's page", ancestors: ["sf-ext://abcdefghijklmnopabcdefghijklmnop"], api: false },
    { name: "its origin in other letters", ancestors: [ORIGIN.toUpperCase()], api: false },
    { name: "ancestors unknown", ancestors: null, api: false },
  ];
  for (const c of cases) {
    const frame = new Frame({ handlers: ["sf-page"], url: `${ORIGIN}/private.html?from=web`, top: c.top ?? false });
    if (c.ancestors === null) frame.run("delete location.ancestorOrigins;");
    else frame.run(`location.ancestorOrigins = ${JSON.stringify(c.ancestors)};`);
    frame.run(wrapPageScript(SECRET, "handler:sf-page", `globalThis.__api = extensionPage(${boot({ context: "page" })});`));
    await frame.settle();
    frame.fireWindow("load");
    await frame.settle();
    assert.equal(frame.run("typeof chrome + typeof browser + typeof __api"), c.api ? "objectobjectobject" : "undefinedundefinedundefined", c.name);
    assert.equal(frame.requestsFor("hello").length, c.api ? 1 : 0, c.name);
    if (!c.api) assert.equal(frame.requests.length, 0, c.name);
  }
});

test("extensionPage: a background page fires onInstalled or onStartup after load", async () => {
  for (const [reason, fired] of [["install", '[["installed",{"reason":"install"}]]'], ["update", '[["installed",{"reason":"update"}]]'], [null, '[["startup"]]']]) {
    const frame = page({ installReason: reason });
    frame.run(`
      globalThis.__out = [];
      chrome.runtime.onInstalled.addListener((d) => __out.push(["installed", d]));
      chrome.runtime.onStartup.addListener(() => __out.push(["startup"]));
    `);
    await frame.settle();
    assert.equal(frame.run("__out.length"), 0);
    frame.fireWindow("load");
    assert.equal(frame.run("__out.length"), 0);
    await frame.settle();
    assert.equal(frame.run("JSON.stringify(__out)"), fired);
    assert.equal(frame.requestsFor("hello")[0].json.ctx, "background");
  }
});

test("extensionPage: a background page has the worker globals", async () => {
  const frame = page();
  assert.equal(frame.run("typeof importScripts"), "function");
  assert.equal(frame.run("registration.scope"), `${ORIGIN}/`);
  frame.run(`globalThis.__out = []; clients.matchAll().then((v) => __out.push(v)); skipWaiting().then((v) => __out.push(v)); clients.openWindow("https://x.test/");`);
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), "[[],null]");
  assert.deepEqual(frame.requestsFor("tabs.create")[0].json.props, { url: "https://x.test/" });
});

test("extensionPage: the pop-up says blur when it has lost the focus 50 ms later", async () => {
  const frame = page({ context: "page" });
  frame.focus = false;
  frame.fireWindow("blur");
  await frame.advance(50);
  assert.equal(frame.requestsFor("blur").length, 1);
  frame.focus = true;
  frame.fireWindow("blur");
  await frame.advance(100);
  assert.equal(frame.requestsFor("blur").length, 1);
});

test("tabs and windows: the fields each call posts", async () => {
  const frame = page();
  frame.run(`
    chrome.tabs.query({ active: true });
    chrome.tabs.query();
    chrome.tabs.get(4);
    chrome.tabs.create({ url: "/a.html" });
    chrome.tabs.update({ url: "https://u.test/" });
    chrome.tabs.update(3, { active: true });
    chrome.tabs.remove(5);
    chrome.tabs.remove([6, 7]);
    chrome.tabs.reload();
    chrome.tabs.reload(8, {});
    chrome.tabs.sendMessage(9, { hi: 1 });
    chrome.tabs.executeScript({ code: "1" });
    chrome.tabs.executeScript(2, { file: "a.js" });
    chrome.tabs.insertCSS(2, { code: "a{}" });
    chrome.windows.getAll({ populate: true });
    chrome.windows.getCurrent();
    chrome.windows.get(2, { populate: false });
    chrome.windows.create({ url: "x" });
    chrome.windows.remove(2);
    chrome.scripting.executeScript({ target: { tabId: 4 }, func: (a, b) => a + b, args: [1, 2] });
    chrome.scripting.executeScript({ target: { tabId: 4 }, files: ["c.js"] });
    chrome.scripting.insertCSS({ target: { tabId: 4 }, css: "b{}" });
    chrome.scripting.unregisterContentScripts(() => {});
    chrome.scripting.getRegisteredContentScripts({ ids: ["x"] });
    chrome.declarativeNetRequest.getDynamicRules();
    chrome.declarativeNetRequest.getSessionRules({ ruleIds: [1] });
    chrome.declarativeNetRequest.updateDynamicRules({ addRules: [] });
    chrome.downloads.download({ url: "https://d.test/f" });
  `);
  const posted = frame.requests
    .filter((r) => !["hello", "events"].includes(r.json.op))
    .map((r) => {
      const { t, ch, id, owner, ctx, ...rest } = r.json;
      return rest;
    });
  assert.deepEqual(posted, [
    { op: "tabs.query", query: { active: true } },
    { op: "tabs.query", query: {} },
    { op: "tabs.get", tabId: 4 },
    { op: "tabs.create", props: { url: "/a.html" } },
    { op: "tabs.update", tabId: null, props: { url: "https://u.test/" } },
    { op: "tabs.update", tabId: 3, props: { active: true } },
    { op: "tabs.remove", tabIds: [5] },
    { op: "tabs.remove", tabIds: [6, 7] },
    { op: "tabs.reload", tabId: null },
    { op: "tabs.reload", tabId: 8 },
    { op: "tabs.sendMessage", tabId: 9, payload: { hi: 1 } },
    { op: "scripting.executeScript", tabId: null, code: "1", files: [] },
    { op: "scripting.executeScript", tabId: 2, code: null, files: ["a.js"] },
    { op: "scripting.insertCSS", tabId: 2, css: "a{}", files: [] },
    { op: "windows.getAll", info: { populate: true } },
    { op: "windows.getCurrent", info: {} },
    { op: "windows.get", windowId: 2, info: { populate: false } },
    { op: "windows.create", data: { url: "x" } },
    { op: "windows.remove", windowId: 2 },
    { op: "scripting.executeScript", tabId: 4, code: "((a, b) => a + b).apply(null, [1,2])", files: [] },
    { op: "scripting.executeScript", tabId: 4, code: null, files: ["c.js"] },
    { op: "scripting.insertCSS", tabId: 4, css: "b{}", files: [] },
    { op: "scripting.unregisterContentScripts", ids: null },
    { op: "scripting.getRegisteredContentScripts", ids: ["x"] },
    { op: "dnr.getRules", kind: "dynamic", ids: null },
    { op: "dnr.getRules", kind: "session", ids: [1] },
    { op: "dnr.updateRules", kind: "dynamic", options: { addRules: [] } },
    { op: "tabs.create", props: { url: "https://d.test/f" } },
  ]);
  assert.equal(frame.run("chrome.tabs.TAB_ID_NONE + chrome.windows.WINDOW_ID_CURRENT"), -3);
});

test("tabs: executeScript of the older form answers one result per frame; browser events reach the namespaces", async () => {
  const frame = page({}, { reply: (r) => (r.op.startsWith("scripting.") ? { result: [{ frameId: 0, result: 2 }] } : undefined) });
  frame.run(`
    globalThis.__out = [];
    chrome.tabs.executeScript({ code: "1 + 1" }, (r) => __out.push(["tabs", r]));
    chrome.scripting.executeScript({ target: { tabId: 1 }, func: () => 1 + 1 }).then((r) => __out.push(["scripting", r]));
    chrome.tabs.onUpdated.addListener((...a) => __out.push(["updated", a]));
    chrome.windows.onRemoved.addListener((...a) => __out.push(["removed", a]));
  `);
  await frame.settle();
  frame.emit({ event: "tabs", owner: OWNER, name: "onUpdated", args: [3, { status: "complete" }, { id: 3 }] });
  frame.emit({ event: "tabs", owner: OWNER, name: "query", args: [] });
  frame.emit({ event: "windows", owner: OWNER, name: "onRemoved", args: [2] });
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([
      ["scripting", [{ frameId: 0, result: 2 }]],
      ["tabs", [2]],
      ["updated", [3, { status: "complete" }, { id: 3 }]],
      ["removed", [2]],
    ])
  );
});

test("alarms: a delay, a period, a named alarm replaced, get, getAll and clear", async () => {
  const frame = page();
  frame.run(`
    globalThis.__rings = [];
    chrome.alarms.onAlarm.addListener((a) => __rings.push([a.name, a.scheduledTime, a.periodInMinutes]));
    chrome.alarms.create("every", { periodInMinutes: 1 });
    chrome.alarms.create({ delayInMinutes: 0.5 });
    chrome.alarms.create("replaced", { delayInMinutes: 10 });
    chrome.alarms.create("replaced", { when: Date.now() + 2000 });
  `);
  const start = frame.clock;
  await frame.advance(2000);
  assert.equal(frame.run("JSON.stringify(__rings)"), JSON.stringify([["replaced", start + 2000, null]]));
  await frame.advance(58000);
  assert.equal(frame.run("JSON.stringify(__rings.slice(1))"), JSON.stringify([["", start + 30000, null], ["every", start + 60000, 1]]));
  frame.run("chrome.alarms.get('every').then((a) => { globalThis.__every = a; }); chrome.alarms.getAll().then((l) => { globalThis.__all = l; });");
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__every)"), JSON.stringify({ name: "every", scheduledTime: start + 120000, periodInMinutes: 1 }));
  assert.equal(frame.run("__all.length"), 1);
  await frame.advance(60000);
  assert.equal(frame.run("__rings.length"), 4);
  frame.run("chrome.alarms.clear('every', (v) => { globalThis.__cleared = v; }); chrome.alarms.clear('none').then((v) => { globalThis.__none = v; });");
  await frame.advance(600000);
  assert.equal(frame.run("[__cleared, __none, __rings.length].join()"), "true,false,4");
});

test("alarms: an alarm further away than a timer can wait still rings at its time", async () => {
  const frame = page();
  frame.run(`globalThis.__rang = 0; chrome.alarms.onAlarm.addListener(() => __rang++); chrome.alarms.create("far", { delayInMinutes: 60 * 24 * 30 });`);
  await frame.advance(2147483647);
  assert.equal(frame.run("__rang"), 0);
  await frame.advance(30 * 24 * 3600 * 1000 - 2147483647);
  assert.equal(frame.run("__rang"), 1);
});

test("alarms: a period that is not a positive number, or a time that is not a number, is refused and nothing rings", async () => {
  const cases = [
    ["{ periodInMinutes: 0 }", "periodInMinutes must be a positive number"],
    ["{ periodInMinutes: -1 }", "periodInMinutes must be a positive number"],
    ["{ delayInMinutes: 1, periodInMinutes: NaN }", "periodInMinutes must be a positive number"],
    ["{ delayInMinutes: NaN }", "delayInMinutes must be a number"],
    ["{ when: NaN }", "when must be a number"],
  ];
  for (const [info, message] of cases) {
    const frame = page();
    frame.run(`
      globalThis.__rang = 0;
      chrome.alarms.onAlarm.addListener(() => __rang++);
      chrome.alarms.create("odd", ${info}).then(() => { globalThis.__error = "none"; }, (e) => { globalThis.__error = e.message; });
    `);
    await frame.advance(180000);
    frame.run("chrome.alarms.getAll().then((l) => { globalThis.__left = l.length; });");
    await frame.settle();
    assert.equal(frame.run("[__error, __rang, __left].join()"), `${message},0,0`, info);
  }
});

// The browser's side of host permissions: it grants the optional hosts it is asked for.
function hostGrants(optional = ["https://opt.test/*"]) {
  const granted = [];
  return (json) => {
    if (json.op === "permissions.origins") return { result: granted.slice() };
    if (json.op === "permissions.request") {
      if (!json.origins.every((o) => optional.includes(o) || o === "https://api.test/*")) return { result: false };
      for (const o of json.origins) if (optional.includes(o) && !granted.includes(o)) granted.push(o);
      return { result: true };
    }
    if (json.op === "permissions.remove") {
      const before = granted.length;
      granted.splice(0, granted.length, ...granted.filter((o) => !json.origins.includes(o)));
      return { result: granted.length !== before };
    }
    return undefined;
  };
}

test("permissions: the manifest's plus those granted; namespace permissions only with their namespace", async () => {
  const frame = page({}, { reply: hostGrants() });
  frame.run(`
    globalThis.__out = [];
    const p = chrome.permissions;
    (async () => {
      __out.push(await p.contains({ permissions: ["tabs"] }));
      __out.push(await p.request({ permissions: ["history"] }));
      __out.push(await p.request({ permissions: ["clipboardRead", "alarms"] }));
      __out.push(await p.contains({ permissions: ["clipboardRead"] }));
      __out.push(JSON.parse(localStorage.getItem("__sf_granted_permissions")));
      __out.push(await p.getAll());
      __out.push(await p.remove({ permissions: ["tabs"] }));
      __out.push(await p.remove({ permissions: ["clipboardRead", "tabs"] }));
      __out.push(await p.contains({ permissions: ["clipboardRead"] }));
    })();
  `);
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([
      true, false, true, true, ["clipboardRead"],
      { permissions: ["storage", "tabs", "alarms", "clipboardRead"], origins: ["https://api.test/*"] },
      false, true, false,
    ])
  );
  // A stored value that does not parse counts as none.
  frame.run(`localStorage.setItem("__sf_granted_permissions", "{"); chrome.permissions.getAll().then((a) => { globalThis.__after = a.permissions; });`);
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__after)"), JSON.stringify(["storage", "tabs", "alarms"]));
});


test("permissions: hosts are granted by the browser, only optional ones the manifest lists", async () => {
  const frame = page({}, { reply: hostGrants() });
  frame.run(`
    globalThis.__out = [];
    const p = chrome.permissions;
    (async () => {
      __out.push(await p.contains({ origins: ["https://api.test/*"] }));
      __out.push(await p.contains({ origins: ["https://opt.test/*"] }));
      __out.push(await p.request({ permissions: ["clipboardRead"], origins: ["https://opt.test/*", "https://other.test/*"] }));
      __out.push(await p.contains({ permissions: ["clipboardRead"] }));
      __out.push(await p.request({ permissions: ["clipboardRead"], origins: ["https://opt.test/*"] }));
      __out.push(await p.contains({ permissions: ["clipboardRead"], origins: ["https://opt.test/*"] }));
      __out.push((await p.getAll()).origins);
      __out.push(await p.remove({ origins: ["https://opt.test/*"] }));
      __out.push(await p.remove({ origins: ["https://opt.test/*"] }));
      __out.push(await p.contains({ origins: ["https://opt.test/*"] }));
    })();
  `);
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([true, false, false, false, true, true, ["https://api.test/*", "https://opt.test/*"], true, false, false])
  );
  assert.deepEqual(frame.requestsFor("permissions.request").map((r) => r.json.origins), [
    ["https://opt.test/*", "https://other.test/*"],
    ["https://opt.test/*"],
  ]);
});
test("namespaces answered in the page", async () => {
  const frame = page();
  frame.run(`
    globalThis.__out = [];
    const ids = [chrome.contextMenus.create({ title: "a" }), chrome.menus.create({ id: "mine" }, () => __out.push("menu callback")), chrome.contextMenus.create({})];
    __out.push(ids);
    chrome.action.getBadgeBackgroundColor({}, (c) => __out.push(c));
    chrome.pageAction.show(1).then((v) => __out.push(["show", v]));
    chrome.notifications.create("n1", { title: "T", message: "M" }).then((id) => __out.push(id));
    chrome.declarativeNetRequest.isRegexSupported({ regex: "a" }).then((v) => __out.push(v));
    chrome.management.getSelf().then((v) => __out.push(v));
    chrome.idle.queryState(60).then((v) => __out.push(v));
    chrome.tabs.getCurrent().then((v) => __out.push(["current", v === undefined]));
  `);
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([
      [1, "mine", 2],
      [0, 0, 0, 0],
      ["show", null],
      "n1",
      { isSupported: false, reason: "syntaxError" },
      { id: ID, name: "Fixture", enabled: true, installType: "normal" },
      "active",
      ["current", true],
      "menu callback",
    ])
  );
  assert.equal(JSON.stringify(frame.logs.find((l) => l.args[0] === "[notification]").args), '["[notification]","T","M"]');
});

// A page with the fetch API, whose own fetch records what it is given.
function fetchPage(reply) {
  const own = [];
  const frame = page({}, {
    fetchApi: true,
    reply,
    pageFetch: async (input) => {
      own.push(input.url ?? String(input));
      return new Response("own");
    },
  });
  return { frame, own };
}

test("fetch: other origins go through the browser; the page's own origin and other schemes stay the page's", async () => {
  const body = Buffer.from("answer body").toString("base64");
  const { frame, own } = fetchPage((r) =>
    r.op === "net.fetch"
      ? { result: { url: "https://api.test/final", status: 201, statusText: "Created", headers: [["content-type", "text/plain"], ["x-a", "1"]], body } }
      : undefined
  );
  frame.run(`
    globalThis.__out = [];
    (async () => {
      const r = await fetch("https://api.test/data?x=1", { method: "POST", body: "payload", headers: { "X-Token": "7" } });
      __out.push([r.status, r.statusText, r.url, r.headers.get("x-a"), await r.text()]);
      const h = await fetch("https://api.test/head", { method: "HEAD" });
      __out.push([h.status, await h.text()]);
      await fetch("${ORIGIN}/local.json");
      await fetch("data:text/plain,x");
    })();
  `);
  await frame.settle();
  await new Promise((resolve) => setTimeout(resolve, 50));
  await frame.settle();
  const fetches = frame.requestsFor("net.fetch").map((r) => r.json);
  assert.deepEqual(
    fetches.map((f) => [f.url, f.method, f.body]),
    [
      ["https://api.test/data?x=1", "POST", Buffer.from("payload").toString("base64")],
      ["https://api.test/head", "HEAD", null],
    ]
  );
  assert.deepEqual(fetches[0].headers.find((h) => h[0] === "x-token"), ["x-token", "7"]);
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([[201, "Created", "https://api.test/final", "1", "answer body"], [201, ""]]));
  assert.deepEqual(own, [`${ORIGIN}/local.json`, "data:text/plain,x"]);
  assert.equal(frame.run("fetch.__sfHost"), true);
});

test("fetch: 'not permitted' falls back to the page's fetch; other errors are 'Failed to fetch'", async () => {
  const { frame, own } = fetchPage((r) =>
    r.op === "net.fetch" ? { error: r.url.includes("denied") ? "not permitted" : "connection refused" } : undefined
  );
  frame.run(`
    globalThis.__out = [];
    (async () => {
      __out.push(await (await fetch("https://denied.test/")).text());
      try { await fetch("https://broken.test/"); } catch (e) { __out.push([e.name, e.message]); }
    })();
  `);
  await frame.settle();
  await new Promise((resolve) => setTimeout(resolve, 50));
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify(["own", ["TypeError", "Failed to fetch"]]));
  assert.deepEqual(own, ["https://denied.test/"]);
});

test("webRequest: its nine events and constants exist; listeners are announced once per event", async () => {
  const frame = page({ manifest: { name: "F", version: "1", permissions: ["webRequest", "webRequestBlocking"] } });
  frame.run(`
    const names = ["onBeforeRequest", "onBeforeSendHeaders", "onSendHeaders", "onHeadersReceived", "onResponseStarted",
                   "onBeforeRedirect", "onCompleted", "onErrorOccurred", "onAuthRequired"];
    const listener = () => ({ cancel: true });
    for (const name of names) chrome.webRequest[name].addListener(listener, { urls: ["<all_urls>"] }, ["blocking"]);
    chrome.webRequest.onBeforeRequest.addListener(() => {}, { urls: ["<all_urls>"] });
    globalThis.__shape = [
      names.every((name) => chrome.webRequest[name].hasListener(listener)),
      chrome.webRequest.OnBeforeSendHeadersOptions.hasOwnProperty("EXTRA_HEADERS"),
      chrome.webRequest.OnHeadersReceivedOptions.RESPONSE_HEADERS,
    ];
    chrome.permissions.contains({ permissions: ["webRequest", "webRequestBlocking"] }).then((v) => { globalThis.__has = v; });
  `);
  await frame.settle();
  assert.deepEqual(JSON.parse(frame.run("JSON.stringify(__shape)")), [true, true, "responseHeaders"]);
  assert.equal(frame.run("__has"), true);
  assert.deepEqual(
    frame.requestsFor("webRequest.listen").map((r) => r.json.events),
    ["onBeforeRequest", "onBeforeSendHeaders", "onSendHeaders", "onHeadersReceived", "onResponseStarted",
     "onBeforeRedirect", "onCompleted", "onErrorOccurred", "onAuthRequired"].map((name) => [name])
  );
});

test("webRequest: a step reaches the listeners its filter takes, with the headers their options ask for", async () => {
  const frame = page({ manifest: { name: "F", version: "1", permissions: ["webRequest", "<all_urls>"] } });
  frame.run(`
    globalThis.__out = [];
    const log = (tag) => (d) => { __out.push([tag, d.url, d.type, "requestHeaders" in d, "responseHeaders" in d]); return { cancel: true }; };
    chrome.webRequest.onBeforeRequest.addListener(log("all"), { urls: ["<all_urls>"] });
    chrome.webRequest.onBeforeRequest.addListener(log("scripts"), { urls: ["http://*/*"], types: ["script"] });
    chrome.webRequest.onBeforeRequest.addListener(log("ads"), { urls: ["*://*.ads.test/*"] });
    chrome.webRequest.onBeforeRequest.addListener(log("tab 9"), { urls: ["<all_urls>"], tabId: 9 });
    chrome.webRequest.onSendHeaders.addListener(log("headers"), { urls: ["<all_urls>"] }, ["requestHeaders"]);
    chrome.webRequest.onCompleted.addListener(log("done"), { urls: ["https://news.test/a*"] });
  `);
  await frame.settle();
  const details = (url, type) => ({ requestId: "1", url, type, tabId: 3, frameId: 0, requestHeaders: [{ name: "Accept", value: "*/*" }] });
  frame.emit({ event: "webRequest", owner: OWNER, names: ["onBeforeRequest", "onSendHeaders"], details: details("http://x.ads.test/a.js", "script") });
  frame.emit({ event: "webRequest", owner: OWNER, names: ["onBeforeRequest"], details: details("https://news.test/", "main_frame") });
  frame.emit({ event: "webRequest", owner: OWNER, names: ["onCompleted", "onNoSuchEvent"], details: details("https://news.test/b", "image") });
  await frame.settle();
  assert.deepEqual(JSON.parse(frame.run("JSON.stringify(__out)")), [
    ["all", "http://x.ads.test/a.js", "script", false, false],
    ["scripts", "http://x.ads.test/a.js", "script", false, false],
    ["ads", "http://x.ads.test/a.js", "script", false, false],
    ["headers", "http://x.ads.test/a.js", "script", true, false],
    ["all", "https://news.test/", "main_frame", false, false],
  ]);
});

test("webRequest: url filters read the pattern's host as an address's host, port included", async () => {
  const frame = page({ manifest: { name: "F", version: "1", permissions: ["webRequest", "<all_urls>"] } });
  const cases = [
    ["http://localhost:8080/*", "http://localhost:8080/api", true],
    ["http://localhost:8080/*", "http://localhost:9090/api", false],
    ["http://localhost:8080/*", "http://localhost/api", false],
    ["https://a.test:443/*", "https://a.test/x", true],
    ["*://*.a.test:3000/*", "http://x.a.test:3000/", true],
    ["*://A.Test/*", "https://a.test/", true],
    ["*://bücher.example/*", "https://xn--bcher-kva.example/", true],
    ["*://a.test/*", "http://a.test:8080/", true],
    ["*://a.test/*", "http://b.test/", false],
    ["file:///*", "file:///home/a.html", true],
  ];
  frame.run(`
    globalThis.__out = [];
    ${JSON.stringify(cases)}.forEach(([pattern], i) =>
      chrome.webRequest.onBeforeRequest.addListener((d) => { __out.push([i, d.requestId]); }, { urls: [pattern] }));
  `);
  await frame.settle();
  cases.forEach(([, url], i) =>
    frame.emit({ event: "webRequest", owner: OWNER, names: ["onBeforeRequest"], details: { requestId: String(i), url, type: "other", tabId: 1 } }));
  await frame.settle();
  const heard = JSON.parse(frame.run("JSON.stringify(__out)"));
  for (const [i, [pattern, url, expected]] of cases.entries()) {
    const fired = heard.some(([listener, request]) => listener === i && request === String(i));
    assert.equal(fired, expected, `${pattern} with ${url}`);
  }
});

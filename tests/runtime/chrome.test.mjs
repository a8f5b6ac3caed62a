// The chrome/browser object of content scripts: storage, i18n, runtime, messages and
// ports, and the content-script and executeScript entries.

import { test } from "node:test";
import assert from "node:assert/strict";
import { EXPOSE, Frame, injectedScript, wrapPageScript } from "./harness.mjs";

const ID = "abcdefghijklmnopabcdefghijklmnop";
const OWNER = `ext:${ID}`;
const BRIDGE = `handler:sf-ext-${ID}`;

const MESSAGES = {
  greeting: { message: "Hello $USER$, you have $count$ $2", placeholders: { user: { content: "$1" }, count: { content: "$2" } } },
  plain: { message: "Cost: $$1 and $1$" },
  noplaceholders: { message: "A $1 B $3" },
  missingtext: { placeholders: {} },
  literal: { message: "$who$ said $&", placeholders: { who: { content: "$&x" } } },
};

const ENTRY = JSON.stringify({ owner: OWNER, origin: `sf-ext://${ID}`, messages: MESSAGES, manifest: { name: "N", version: "1" } });

// A frame with one content script whose API object is globalThis.__api.
function contentFrame(options = {}, script = "") {
  const frame = new Frame({ handlers: [`sf-ext-${ID}`], ...options });
  frame.run(wrapPageScript("t", BRIDGE, `${EXPOSE} globalThis.__api = makeChrome(${ENTRY}); ${script}`));
  return frame;
}

test("i18n.getMessage: lower-cased names, placeholders, $n, the fixed names", () => {
  const frame = contentFrame({ language: "en-US" });
  const cases = [
    ['"Greeting", ["Ann", 3]', "Hello Ann, you have 3 3"],
    ['"GREETING", "Bob"', "Hello Bob, you have  "],
    ['"greeting"', "Hello , you have  "],
    ['"plain", ["X"]', "Cost: $X and X$"],
    ['"noplaceholders", ["one", "two", "three"]', "A one B three"],
    ['"missingtext"', ""],
    ['"nothing"', ""],
    ['"literal", []', "$&x said $&"],
    ['"@@extension_id"', ID],
    ['"@@UI_locale"', "en_US"],
  ];
  for (const [args, expected] of cases) assert.equal(frame.run(`__api.i18n.getMessage(${args})`), expected, args);
  assert.equal(frame.run("__api.i18n.getUILanguage()"), "en-US");
});

test("i18n.getMessage: substituted texts are shown as given, never read as $n or placeholders again", () => {
  const frame = contentFrame();
  const cases = [
    ['"greeting", ["$2 off", "5"]', "Hello $2 off, you have 5 5"],
    ['"greeting", ["$count$", "5"]', "Hello $count$, you have 5 5"],
    ['"greeting", ["Ann", "$1"]', "Hello Ann, you have $1 $1"],
    ['"noplaceholders", ["$3", "x", "y"]', "A $3 B y"],
  ];
  for (const [args, expected] of cases) assert.equal(frame.run(`__api.i18n.getMessage(${args})`), expected, args);
});

test("storage: the four operations post their fields; get with only a callback asks for everything", async () => {
  const frame = contentFrame({ reply: (r) => (r.op === "get" ? { result: { a: 1 } } : r.op === "hello" ? undefined : { result: null }) });
  frame.run(`
    globalThis.__out = [];
    __api.storage.local.get((items) => __out.push(["cb", items]));
    __api.storage.sync.get(["a"]).then((items) => __out.push(["promise", items]));
    __api.storage.session.set({ b: 2 }).then((v) => __out.push(["set", v]));
    __api.storage.local.remove("a");
    __api.storage.managed.clear(() => __out.push(["cleared"]));
  `);
  await frame.settle();
  const posted = frame.requests.filter((r) => r.json.op !== "hello" && r.json.op !== "events").map((r) => {
    const { t, ch, id, owner, ctx, ...rest } = r.json;
    assert.equal(owner, OWNER);
    assert.equal(ctx, "content");
    return rest;
  });
  assert.deepEqual(posted, [
    { op: "get", area: "local", keys: null },
    { op: "get", area: "sync", keys: ["a"] },
    { op: "set", area: "session", items: { b: 2 } },
    { op: "remove", area: "local", keys: "a" },
    { op: "clear", area: "managed" },
  ]);
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([["cb", { a: 1 }], ["promise", { a: 1 }], ["set", null], ["cleared"]])
  );
  assert.equal(frame.run("__api.storage.local.QUOTA_BYTES"), 10485760);
});

test("storage: an error answer reaches a callback as runtime.lastError", async () => {
  const frame = contentFrame({ reply: (r) => (r.op === "get" ? { error: "unknown storage area managed" } : undefined) });
  frame.run(`
    globalThis.__out = [];
    __api.storage.managed.get(null, (items) => __out.push([items === undefined, __api.runtime.lastError.message]));
  `);
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([[true, "unknown storage area managed"]]));
  assert.equal(frame.run("__api.runtime.lastError"), undefined);
});

test("storage events fire the shared onChanged with the area, then the area's own", async () => {
  const frame = contentFrame({}, `
    globalThis.__out = [];
    __api.storage.onChanged.addListener((c, area) => __out.push(["all", area, c]));
    __api.storage.sync.onChanged.addListener((c) => __out.push(["sync", c]));
    __api.storage.local.onChanged.addListener((c) => __out.push(["local", c]));
  `);
  await frame.settle();
  frame.emit({ event: "storage", owner: OWNER, area: "sync", changes: { k: { oldValue: 1, newValue: 2 } } });
  frame.emit({ event: "storage", owner: OWNER, area: "other", changes: {} });
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([
      ["all", "sync", { k: { oldValue: 1, newValue: 2 } }],
      ["sync", { k: { oldValue: 1, newValue: 2 } }],
      ["all", "other", {}],
    ])
  );
});

test("runtime: id, getURL, getManifest, getPlatformInfo, openOptionsPage", async () => {
  const frame = contentFrame({ platform: "MacIntel" });
  assert.equal(frame.run("__api.runtime.id"), ID);
  assert.equal(frame.run('__api.runtime.getURL("/popup.html")'), `sf-ext://${ID}/popup.html`);
  assert.equal(frame.run('__api.runtime.getURL("//x")'), `sf-ext://${ID}//x`);
  assert.equal(frame.run('__api.extension.getURL("a/b")'), `sf-ext://${ID}/a/b`);
  assert.equal(frame.run("JSON.stringify(__api.runtime.getManifest())"), '{"name":"N","version":"1"}');
  frame.run("globalThis.__out = []; __api.runtime.getPlatformInfo((i) => __out.push(i));");
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), '[{"os":"mac","arch":"x86-64","nacl_arch":"x86-64"}]');
  for (const [agent, platform, os] of [
    ["Mozilla (Linux; Android 14)", "Linux", "android"],
    ["x", "Win32", "win"],
    ["x", "Linux x86_64", "linux"],
  ]) {
    const f = contentFrame({ userAgent: agent, platform });
    f.run("__api.runtime.getPlatformInfo().then((i) => { globalThis.__os = i.os; })");
    await f.settle();
    assert.equal(f.run("__os"), os);
  }
  // With an options page it opens a tab at the page's address; without one it does nothing.
  const options = new Frame({ handlers: [`sf-ext-${ID}`] });
  options.run(
    wrapPageScript("t", BRIDGE, `makeChrome({ owner: "${OWNER}", origin: "sf-ext://${ID}", manifest: { options_ui: { page: "/opt.html" } } }).runtime.openOptionsPage();
      makeChrome({ owner: "${OWNER}", origin: "sf-ext://${ID}", manifest: {} }).runtime.openOptionsPage();`)
  );
  assert.deepEqual(options.requestsFor("tabs.create").map((r) => r.json.props), [{ url: `sf-ext://${ID}/opt.html` }]);
});

test("runtime.sendMessage: the payload is the second argument after an extension id; null answers read as undefined", async () => {
  const frame = contentFrame({ reply: (r) => (r.op === "sendMessage" ? { result: r.payload === "x" ? null : { pong: 1 } } : undefined) });
  frame.run(`
    globalThis.__out = [];
    __api.runtime.sendMessage({ ping: 1 }).then((v) => __out.push(v));
    __api.runtime.sendMessage("${ID}", "x", {}, (v) => __out.push(v === undefined ? "none" : v));
    __api.runtime.sendMessage("just text");
  `);
  await frame.settle();
  assert.deepEqual(frame.requestsFor("sendMessage").map((r) => r.json.payload), [{ ping: 1 }, "x", "just text"]);
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([{ pong: 1 }, "none"]));
});

test("runtime.sendMessage: at most 64 wait for an answer at once, the rest go in order as answers come", async () => {
  const frame = contentFrame();
  frame.run(`
    globalThis.__settled = [];
    for (let i = 0; i < 200; i++) __api.runtime.sendMessage({ n: i }).then((v) => __settled.push(v.n), (e) => __settled.push("error " + i));
  `);
  await frame.settle();
  const sent = () => frame.requestsFor("sendMessage");
  assert.equal(sent().length, 64);
  // Each answer lets the next one go, in the order they were sent.
  for (const r of sent().slice(0, 10)) frame.answer(r, { result: { n: r.json.payload.n } });
  await frame.settle();
  assert.equal(sent().length, 74);
  assert.deepEqual(sent().map((r) => r.json.payload.n), Array.from({ length: 74 }, (_, i) => i));
  // An error answer frees its place as well, and its sender hears it.
  frame.answer(sent()[10], { error: "Too many messages are waiting; this one was not delivered." });
  await frame.settle();
  assert.equal(sent().length, 75);
  // Messages a receiver keeps open stop holding the others back after two seconds.
  await frame.advance(2000);
  assert.equal(sent().length, 139);
  await frame.advance(2000);
  assert.equal(sent().length, 200);
  for (const r of frame.pendingOf("sendMessage")) frame.answer(r, { result: { n: r.json.payload.n } });
  await frame.settle();
  const settled = frame.run("__settled");
  assert.equal(settled.length, 200);
  assert.ok(settled.includes("error 10"));
});

test("runtime.sendMessage: a message that waits for its turn goes as it was when sent", async () => {
  const frame = contentFrame();
  frame.run(`
    for (let i = 0; i < 64; i++) __api.runtime.sendMessage(i);
    const message = { text: "as sent" };
    __api.runtime.sendMessage(message);
    message.text = "changed";
  `);
  await frame.settle();
  frame.answer(frame.requestsFor("sendMessage")[0], { result: null });
  await frame.settle();
  assert.deepEqual(frame.requestsFor("sendMessage")[64].json.payload, { text: "as sent" });
});

// Two content scripts of the owner in one page, each with its own copy of the runtime.
function twoScripts(first, second) {
  const frame = new Frame({ handlers: [`sf-ext-${ID}`] });
  for (const [channel, body] of [["1".repeat(32), first], ["2".repeat(32), second]]) {
    frame.run(
      wrapPageScript("t", BRIDGE, `const api = makeChrome(${ENTRY}); globalThis.__later = globalThis.__later || []; api.runtime.onMessage.addListener(${body});`, channel)
    );
  }
  return frame;
}

test("messages: with two scripts in the page that decline, exactly one 'none' answer", async () => {
  const frame = twoScripts("() => {}", "() => false");
  await frame.settle();
  frame.emit({ event: "message", owner: OWNER, payload: { q: 1 }, sender: { id: ID }, rid: 7 });
  await frame.settle();
  const responds = frame.requestsFor("respond").map((r) => ({ rid: r.json.rid, none: r.json.none, payload: r.json.payload }));
  assert.deepEqual(responds, [{ rid: 7, none: true, payload: undefined }]);
});

test("messages: the first answer wins; a later answer of a script that kept the channel open is the one", async () => {
  const frame = twoScripts("(m, s, respond) => { __later.push(respond); return true; }", "() => {}");
  await frame.settle();
  frame.emit({ event: "message", owner: OWNER, payload: 1, sender: {}, rid: 3 });
  await frame.settle();
  assert.equal(frame.requestsFor("respond").length, 0);
  frame.run("__later[0]({ answer: 42 }); __later[0]('ignored');");
  await frame.settle();
  const responds = frame.requestsFor("respond").map((r) => r.json);
  assert.equal(responds.length, 1);
  assert.deepEqual([responds[0].rid, responds[0].payload, responds[0].none], [3, { answer: 42 }, undefined]);
});

test("messages: a listener's promise answers with its value, or null when it fails; sendResponse() answers null", async () => {
  for (const [body, payload] of [
    ["() => Promise.resolve({ ok: true })", { ok: true }],
    ["() => Promise.reject(new Error('x'))", null],
    ["(m, s, respond) => { respond(); }", null],
  ]) {
    const frame = twoScripts(body, "() => {}");
    await frame.settle();
    frame.emit({ event: "message", owner: OWNER, payload: 1, sender: {}, rid: 1 });
    await frame.settle();
    const responds = frame.requestsFor("respond").map((r) => r.json);
    assert.equal(responds.length, 1, body);
    assert.deepEqual(responds[0].payload, payload, body);
  }
});

test("messages: listeners get the payload, the sender (or {}) and sendResponse", async () => {
  const frame = contentFrame({}, "globalThis.__got = []; __api.runtime.onMessage.addListener((m, s, r) => { __got.push([m, s, typeof r]); });");
  await frame.settle();
  frame.emit({ event: "message", owner: OWNER, payload: "p", rid: 1 });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__got)"), JSON.stringify([["p", {}, "function"]]));
});

test("ports: messages wait for the port's number and follow in order; a disconnected port refuses", async () => {
  const frame = contentFrame();
  frame.run(`
    globalThis.__port = __api.runtime.connect({ name: "chan" });
    __port.postMessage({ n: 1 });
    __port.postMessage(undefined);
    __port.postMessage({ f: () => 1, d: new Date(0), n: 2 });
  `);
  await frame.settle();
  const [connect] = frame.requestsFor("port.connect");
  assert.equal(connect.json.name, "chan");
  assert.equal(frame.requestsFor("port.post").length, 0);
  frame.answer(connect, { result: 5 });
  await frame.settle();
  assert.deepEqual(frame.requestsFor("port.post").map((r) => [r.json.port, r.json.msg]), [
    [5, { n: 1 }],
    [5, null],
    [5, { d: "1970-01-01T00:00:00.000Z", n: 2 }],
  ]);
  frame.run("__port.disconnect(); __port.disconnect();");
  assert.deepEqual(frame.requestsFor("port.disconnect").map((r) => r.json.port), [5]);
  assert.throws(() => frame.run("__port.postMessage(1)"), { message: "Attempting to use a disconnected port object" });
  // onDisconnect does not fire for the side that disconnects.
  assert.equal(frame.run("__port.onDisconnect.hasListeners()"), false);
});

test("ports: a port disconnected before it was numbered gives its number back at once", async () => {
  const frame = contentFrame();
  frame.run(`globalThis.__port = __api.runtime.connect(); __port.postMessage(1); __port.disconnect();`);
  const [connect] = frame.requestsFor("port.connect");
  assert.equal(connect.json.name, "");
  frame.answer(connect, { result: 9 });
  await frame.settle();
  assert.equal(frame.requestsFor("port.post").length, 0);
  assert.deepEqual(frame.requestsFor("port.disconnect").map((r) => r.json.port), [9]);
});

test("ports: a refused connect closes the port with the error as lastError", async () => {
  const frame = contentFrame();
  frame.run(`
    globalThis.__out = [];
    const port = __api.runtime.connect("${ID}", { name: "x" });
    port.onDisconnect.addListener((p) => __out.push([p === port, __api.runtime.lastError && __api.runtime.lastError.message]));
  `);
  frame.answer(frame.requestsFor("port.connect")[0], { error: "Could not establish connection. Receiving end does not exist." });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([[true, "Could not establish connection. Receiving end does not exist."]]));
  assert.equal(frame.run("__api.runtime.lastError"), undefined);
});

test("ports: the other side's connect, messages and disconnect", async () => {
  const frame = contentFrame({}, `
    globalThis.__out = [];
    __api.runtime.onConnect.addListener((port) => {
      __out.push(["connect", port.name, port.sender]);
      port.onMessage.addListener((m, p) => { __out.push(["msg", m, p === port]); p.postMessage({ echo: m }); });
      port.onDisconnect.addListener(() => __out.push(["gone", __api.runtime.lastError ? __api.runtime.lastError.message : null]));
    });
  `);
  await frame.settle();
  frame.emit({ event: "connect", owner: OWNER, port: 4, name: "bg", sender: { id: ID } });
  await frame.settle();
  frame.emit({ event: "port", owner: OWNER, port: 4, msg: "hi" });
  frame.emit({ event: "port", owner: OWNER, port: 99, msg: "not ours" });
  frame.emit({ event: "portDisconnect", owner: OWNER, port: 4, error: "the page went away" });
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([["connect", "bg", { id: ID }], ["msg", "hi", true], ["gone", "the page went away"]])
  );
  assert.deepEqual(frame.requestsFor("port.post").map((r) => [r.json.port, r.json.msg]), [[4, { echo: "hi" }]]);
});

const OVERFLOW = "Too many messages are waiting on this port; it was disconnected.";

test("ports: at most 16 messages and 4 MiB wait for the other end at once; the rest follow in order", async () => {
  const frame = contentFrame();
  frame.run(`
    globalThis.__port = __api.runtime.connect({ name: "flood" });
    for (let i = 1; i <= 40; i++) __port.postMessage(i);
  `);
  frame.answer(frame.requestsFor("port.connect")[0], { result: 3 });
  await frame.settle();
  const posts = () => frame.requestsFor("port.post");
  assert.equal(posts().length, 16);
  for (const post of posts().slice(0, 5)) frame.answer(post, { result: null });
  await frame.settle();
  assert.equal(posts().length, 21);
  while (posts().some((r) => !r.answered)) {
    for (const post of posts().filter((r) => !r.answered)) frame.answer(post, { result: null });
    await frame.settle();
  }
  assert.deepEqual(posts().map((r) => r.json.msg), Array.from({ length: 40 }, (_, i) => i + 1));
  assert.equal(posts().every((r) => r.json.port === 3), true);

  // Long messages: one at a time once two would pass the bound, but never none.
  const big = contentFrame();
  big.run(`
    globalThis.__port = __api.runtime.connect();
    for (const c of ["a", "b", "c"]) __port.postMessage(c.repeat(3 * 1024 * 1024));
  `);
  big.answer(big.requestsFor("port.connect")[0], { result: 1 });
  await big.settle();
  assert.equal(big.requestsFor("port.post").length, 1);
  big.answer(big.requestsFor("port.post")[0], { result: null });
  await big.settle();
  assert.equal(big.requestsFor("port.post").length, 2);
  assert.equal(big.requestsFor("port.post")[1].json.msg[0], "b");
});

test("ports: a message lost on its way ends the port with an error; a port closed by the other end waits for its event", async () => {
  const frame = contentFrame();
  frame.run(`
    globalThis.__out = [];
    globalThis.__port = __api.runtime.connect();
    __port.onDisconnect.addListener(() => __out.push(__api.runtime.lastError ? __api.runtime.lastError.message : null));
    __port.postMessage(1);
    __port.postMessage(2);
  `);
  frame.answer(frame.requestsFor("port.connect")[0], { result: 6 });
  await frame.settle();
  const [first, second] = frame.requestsFor("port.post");
  frame.answer(first, { error: "Attempting to use a disconnected port object" });
  await frame.settle();
  assert.equal(frame.run("__out.length"), 0);
  frame.answer(second, { error: OVERFLOW });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([OVERFLOW]));
  assert.throws(() => frame.run("__port.postMessage(3)"), { message: "Attempting to use a disconnected port object" });
});

test("ports: a receiving end that finds a message missing ends the port on both ends", async () => {
  const frame = contentFrame({}, `
    globalThis.__out = [];
    __api.runtime.onConnect.addListener((port) => {
      port.onMessage.addListener((m) => __out.push(m));
      port.onDisconnect.addListener(() => __out.push(["gone", __api.runtime.lastError && __api.runtime.lastError.message]));
    });
  `);
  await frame.settle();
  frame.emit({ event: "connect", owner: OWNER, port: 8, name: "", sender: { id: ID } });
  await frame.settle();
  for (const [n, msg] of [[1, "a"], [2, "b"], [2, "b again"], [4, "d"], [5, "e"]]) frame.emit({ event: "port", owner: OWNER, port: 8, msg, n });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify(["a", "b", ["gone", OVERFLOW]]));
  assert.deepEqual(frame.requestsFor("port.disconnect").map((r) => [r.json.port, r.json.lost]), [[8, true]]);
});

test("native ports: sendNativeMessage answers with the first message; a failed post closes the port", async () => {
  const frame = contentFrame();
  frame.run(`globalThis.__out = []; __api.runtime.sendNativeMessage("com.example.echo", { x: 1 }, (v) => __out.push(v));`);
  const [connect] = frame.requestsFor("native.connect");
  assert.equal(connect.json.app, "com.example.echo");
  frame.answer(connect, { result: 2 });
  await frame.settle();
  assert.deepEqual(frame.requestsFor("native.post").map((r) => [r.json.port, r.json.msg]), [[2, { x: 1 }]]);
  frame.emit({ event: "native", owner: OWNER, port: 2, msg: { x: 1 } });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), '[{"x":1}]');
  assert.deepEqual(frame.requestsFor("native.disconnect").map((r) => r.json.port), [2]);

  // Closed first: the error text, or "Native host has exited."
  for (const [error, expected] of [["Specified native messaging host not found.", "Specified native messaging host not found."], [undefined, "Native host has exited."]]) {
    const f = contentFrame();
    f.run(`globalThis.__out = []; __api.runtime.sendNativeMessage("h", 1).catch((e) => __out.push(e.message));`);
    f.answer(f.requestsFor("native.connect")[0], { result: 1 });
    await f.settle();
    f.emit({ event: "nativeDisconnect", owner: OWNER, port: 1, ...(error ? { error } : {}) });
    await f.settle();
    assert.equal(f.run("__out[0]"), expected);
  }

  const failing = contentFrame({ reply: (r) => (r.op === "native.post" ? { error: "Error when communicating with the native messaging host." } : undefined) });
  failing.run(`
    globalThis.__out = [];
    globalThis.__port = __api.runtime.connectNative("h");
    __port.onDisconnect.addListener(() => __out.push(__api.runtime.lastError.message));
    __port.postMessage(1);
  `);
  failing.answer(failing.requestsFor("native.connect")[0], { result: 3 });
  await failing.settle();
  assert.equal(failing.run("JSON.stringify(__out)"), JSON.stringify(["Error when communicating with the native messaging host."]));
  assert.throws(() => failing.run("__port.postMessage(2)"), { message: "Attempting to use a disconnected port object" });
  // The browser keeps a port whose write failed: the page, which can no longer reach it,
  // ends it, so that its host does not run on unreachable until the page goes.
  assert.deepEqual(failing.requestsFor("native.disconnect").map((r) => r.json.port), [3]);
});

test("contentScript: frames, matching, styles first, code at its time with chrome and browser", async () => {
  const config = (extra) =>
    JSON.stringify({
      owner: OWNER, origin: `sf-ext://${ID}`, match: [], exclude: [], runAt: "document_end", allFrames: false, css: [], messages: {}, manifest: {}, ...extra,
    }).replace('"match":[]', 'match: [re("^https:\\\\/\\\\/site\\\\.test\\\\/", "")]');
  const code = "function (chrome, browser) { globalThis.__ran = [this === window, chrome === browser, chrome.runtime.id]; }";
  // `early`: the script listens and says hello at document start, so that what arrives in
  // the top frame before its code runs can wait for the code's listeners. A sub-frame takes
  // no messages or connections, so there both wait for the code.
  const cases = [
    { options: {}, extra: {}, ran: true, early: true },
    { options: { url: "https://other.test/" }, extra: {}, ran: false, early: false },
    { options: { top: false }, extra: {}, ran: false, early: false },
    { options: { top: false }, extra: { allFrames: true }, ran: true, early: false },
  ];
  for (const { options, extra, ran, early } of cases) {
    const frame = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a", readyState: "loading", ...options });
    frame.run(wrapPageScript("t", BRIDGE, `contentScript(${config({ ...extra, css: ["p{}"] })}, ${code});`));
    assert.equal(frame.notes.filter((n) => n[0] === "append").length, ran ? 1 : 0, JSON.stringify(options));
    assert.equal(frame.run("globalThis.__ran"), undefined);
    assert.equal(frame.requestsFor("hello").length, early ? 1 : 0, JSON.stringify(options));
    assert.equal(frame.requestsFor("events").length, early ? 1 : 0, JSON.stringify(options));
    frame.dispatch("DOMContentLoaded");
    assert.equal(frame.run("JSON.stringify(globalThis.__ran)"), ran ? JSON.stringify([true, true, ID]) : undefined);
    assert.equal(frame.requestsFor("hello").length, ran ? 1 : 0, JSON.stringify(options));
    assert.equal(frame.requestsFor("events").length, ran ? 1 : 0, JSON.stringify(options));
    if (options.top === false && ran) assert.equal(frame.requestsFor("hello")[0].json.top, false);
  }
  // Styles only: added where the script matches, and nothing is posted.
  const cssOnly = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a" });
  cssOnly.run(wrapPageScript("t", BRIDGE, `contentScript(${config({ css: ["a{}\n"] })}, null);`));
  await cssOnly.settle();
  assert.deepEqual(cssOnly.notes.filter((n) => n[0] === "append"), [["append", "STYLE", "a{}\n"]]);
  assert.equal(cssOnly.requests.length, 0);
});

test("injected: executeScript code gets the API and gives its value; the script says hello", () => {
  const frame = new Frame({ handlers: [`sf-ext-${ID}`] });
  const value = frame.run(injectedScript("t", BRIDGE, ENTRY, "return [chrome.runtime.id, chrome === browser, 1 + 1];"));
  assert.deepEqual(JSON.parse(JSON.stringify(value)), [ID, true, 2]);
  assert.equal(frame.requestsFor("hello").length, 1);
});

test("injected: the code never runs in another extension's page, whatever the tab's address said", () => {
  const other = "ponmlkjihgfedcbaponmlkjihgfedcba";
  const cases = [
    { url: `sf-ext://${other}/options.html`, runs: false },
    { url: `SF-EXT://${other.toUpperCase()}/x.html`, runs: false },
    { url: `blob:sf-ext://${other}/0f0e-11`, runs: false },
    { url: `sf-ext://${ID}/page.html`, runs: true },
    { url: `SF-EXT://${ID.toUpperCase()}/page.html`, runs: true },
    { url: "https://example.com/page", runs: true },
  ];
  for (const { url, runs } of cases) {
    const frame = new Frame({ handlers: [`sf-ext-${ID}`], url });
    const run = () => frame.run(injectedScript("t", BRIDGE, ENTRY, "globalThis.__ran = true; return 1;"));
    if (runs) assert.equal(run(), 1, url);
    else assert.throws(run, /Cannot access a sf-ext:\/\/ URL of a different extension/, url);
    assert.equal(frame.run("globalThis.__ran"), runs ? true : undefined, url);
  }
});

// Scripts that look for the API among the globals (the WebExtension polyfill throws "This
// script should only be loaded in a browser extension." without globalThis.chrome.runtime.id)
// find it there once their code runs, in content scripts and in executeScript code alike.
test("contentScript and injected: the API is also the world's globals chrome and browser", () => {
  const config = JSON.stringify({
    owner: OWNER, origin: `sf-ext://${ID}`, match: [], exclude: [], runAt: "document_end", allFrames: false, css: [], messages: {}, manifest: {},
  }).replace('"match":[]', 'match: [re("^https:\\\\/\\\\/site\\\\.test\\\\/", "")]');
  const polyfill = `"use strict";
    if (!globalThis.chrome?.runtime?.id) throw new Error("This script should only be loaded in a browser extension.");
    (globalThis.__seen = globalThis.__seen || []).push([
      globalThis.chrome === chrome, window.browser === browser, self.chrome === chrome, globalThis.chrome.runtime.id,
      Object.keys(globalThis).includes("chrome"), typeof globalThis.browser.mine]);
    globalThis.browser = { mine: 1, runtime: globalThis.browser.runtime };`;
  const frame = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a", readyState: "loading" });
  // Two copies in one frame (declarations of different times get copies of their own).
  frame.run(wrapPageScript("t", BRIDGE, `contentScript(${config}, function (chrome, browser) { ${polyfill} });`));
  frame.run(wrapPageScript("t", BRIDGE, `contentScript(${config}, function (chrome, browser) { globalThis.__second = [globalThis.chrome === chrome, globalThis.browser.mine]; });`));
  assert.equal(frame.run("typeof globalThis.chrome + typeof globalThis.browser"), "undefinedundefined", "before any code ran");
  frame.dispatch("DOMContentLoaded");
  assert.equal(frame.run("JSON.stringify(globalThis.__seen)"), JSON.stringify([[true, true, true, ID, false, "undefined"]]));
  // The second copy's code finds the first one's API (the same owner's) and what the
  // extension's own code assigned there.
  assert.equal(frame.run("JSON.stringify(globalThis.__second)"), JSON.stringify([false, 1]));

  const injectedFrame = new Frame({ handlers: [`sf-ext-${ID}`] });
  const value = injectedFrame.run(injectedScript("t", BRIDGE, ENTRY, `${polyfill}\nreturn globalThis.__seen;`));
  assert.deepEqual(JSON.parse(JSON.stringify(value)), [[true, true, true, ID, false, "undefined"]]);
  assert.equal(injectedFrame.run("globalThis.browser.mine"), 1, "the global takes the polyfill's assignment");
});

// A content script says hello when it starts, before its code (and so its listeners) runs
// at its runAt: what arrives in between waits for the code instead of being declined.
test("contentScript: messages and connections before the code ran wait for its listeners", async () => {
  const config = JSON.stringify({
    owner: OWNER, origin: `sf-ext://${ID}`, match: [], exclude: [], runAt: "document_end", allFrames: false, css: [], messages: {}, manifest: {},
  }).replace('"match":[]', 'match: [re("^https:\\\\/\\\\/site\\\\.test\\\\/", "")]');
  const cases = [
    {
      name: "a listener added by the code answers",
      code: `chrome.runtime.onMessage.addListener((m, s, respond) => { respond({ pong: m.ping }); });
             chrome.runtime.onConnect.addListener((port) => port.onMessage.addListener((m) => __got.push(["port", m])));`,
      responds: [{ rid: 5, payload: { pong: 1 }, none: undefined }],
      got: [["port", "after connect"]],
    },
    { name: "code without a listener declines once it ran", code: "", responds: [{ rid: 5, payload: undefined, none: true }], got: [] },
  ];
  for (const { name, code, responds, got } of cases) {
    const frame = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a", readyState: "loading" });
    frame.run("globalThis.__got = [];");
    frame.run(wrapPageScript("t", BRIDGE, `contentScript(${config}, function (chrome) { ${code} });`));
    await frame.settle();
    assert.equal(frame.requestsFor("hello").length, 1, name);
    frame.emit({ event: "message", owner: OWNER, payload: { ping: 1 }, sender: { id: ID }, rid: 5 });
    frame.emit({ event: "connect", owner: OWNER, port: 3, name: "p", sender: { id: ID } });
    frame.emit({ event: "port", owner: OWNER, port: 3, msg: "after connect" });
    await frame.settle();
    assert.equal(frame.requestsFor("respond").length, 0, name);
    frame.dispatch("DOMContentLoaded");
    await frame.settle();
    const answered = frame.requestsFor("respond").map((r) => ({ rid: r.json.rid, payload: r.json.payload, none: r.json.none }));
    assert.deepEqual(answered, responds, name);
    assert.equal(frame.run("JSON.stringify(__got)"), JSON.stringify(got), name);
  }
});

// The API of a content script whose code runs later is made only then: what arrives before
// finds no listener and no port (and breaks nothing), except messages and connections, which
// wait. The bundle hands the catalogue as JSON text, read on the first getMessage.
test("contentScript: the API comes with the code; earlier events reach nothing but messages wait", async () => {
  const config = (messages) =>
    JSON.stringify({
      owner: OWNER, origin: `sf-ext://${ID}`, match: [], exclude: [], runAt: "document_end", allFrames: false, css: [],
      messages, manifest: {},
    }).replace('"match":[]', 'match: [re("^https:\\/\\/site\\.test\\/", "")]');
  const code = `function (chrome) {
    __got.push(["i18n", chrome.i18n.getMessage("Greeting", ["Ann", 2]), chrome.i18n.getMessage("plain", "X")]);
    chrome.storage.onChanged.addListener((changes, area) => __got.push(["storage", changes, area]));
    chrome.runtime.onMessage.addListener((m, s, respond) => { respond(m + "!"); });
  }`;
  const frame = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a", readyState: "loading" });
  frame.run("globalThis.__got = [];");
  frame.run(wrapPageScript("t", BRIDGE, `contentScript(${config(JSON.stringify(MESSAGES))}, ${code});`));
  await frame.settle();
  assert.deepEqual(frame.requests.map((r) => r.json.op), ["events", "hello"]);
  frame.emit({ event: "storage", owner: OWNER, changes: { a: { newValue: 1 } }, area: "local" });
  frame.emit({ event: "port", owner: OWNER, port: 9, msg: "to no port" });
  frame.emit({ event: "message", owner: OWNER, payload: "early", sender: { id: ID }, rid: 4 });
  await frame.settle();
  assert.equal(frame.requestsFor("respond").length, 0);
  frame.dispatch("DOMContentLoaded");
  await frame.settle();
  frame.emit({ event: "storage", owner: OWNER, changes: { b: { newValue: 2 } }, area: "sync" });
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__got)"),
    JSON.stringify([["i18n", "Hello Ann, you have 2 2", "Cost: $X and X$"], ["storage", { b: { newValue: 2 } }, "sync"]])
  );
  assert.deepEqual(frame.requestsFor("respond").map((r) => [r.json.rid, r.json.payload]), [[4, "early!"]]);
  assert.deepEqual(frame.errors(), []);

  // A catalogue text that does not read gives no messages, and no error.
  const broken = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a", readyState: "interactive" });
  broken.run("globalThis.__got = [];");
  broken.run(wrapPageScript("t", BRIDGE, `contentScript(${config("{not json")}, function (chrome) { __got.push(chrome.i18n.getMessage("plain")); });`));
  assert.equal(broken.run("JSON.stringify(__got)"), JSON.stringify([""]));
  assert.deepEqual(broken.errors(), []);
});

test("makeChrome with hold: a listener added before the start releases what waited", async () => {
  const frame = new Frame({ handlers: [`sf-ext-${ID}`] });
  frame.run(wrapPageScript("t", BRIDGE, `${EXPOSE} globalThis.__api = makeChrome(${ENTRY}, true);`));
  await frame.settle();
  frame.emit({ event: "message", owner: OWNER, payload: "early", sender: {}, rid: 2 });
  await frame.settle();
  assert.equal(frame.requestsFor("respond").length, 0);
  frame.run("__api.runtime.onMessage.addListener((m, s, respond) => { respond(m + '!'); });");
  await frame.settle();
  assert.deepEqual(frame.requestsFor("respond").map((r) => [r.json.rid, r.json.payload]), [[2, "early!"]]);
});

test("namespaces: built on first use, then the same object; listed, replaceable, and frozen APIs keep working", async () => {
  const frame = contentFrame({ reply: (r) => (r.op === "get" ? { error: "bad keys" } : r.op === "hello" ? undefined : { result: null }) });
  assert.deepEqual(JSON.parse(frame.run("JSON.stringify(Object.keys(__api))")), ["storage", "i18n", "runtime", "extension"]);
  assert.equal(frame.run("__api.storage === __api.storage && __api.runtime === __api.runtime"), true);
  assert.equal(frame.run("__api.storage.local === __api.storage.local"), true);
  // The callback convention reaches runtime.lastError whether or not the code touched runtime.
  frame.run("globalThis.__seen = []; __api.storage.local.get('x', () => __seen.push(__api.runtime.lastError.message));");
  await frame.settle();
  assert.deepEqual(JSON.parse(frame.run("JSON.stringify(__seen)")), ["bad keys"]);
  assert.equal(frame.run("__api.runtime.lastError"), undefined);
  // An extension may put its own object in place of a namespace.
  assert.equal(frame.run("__api.i18n = { mine: true }; __api.i18n.mine"), true);
  // A frozen API object still gives each namespace, always the same.
  const frozen = contentFrame();
  assert.equal(frozen.run("Object.freeze(__api); __api.extension === __api.extension && __api.extension.inIncognitoContext === false"), true);
});

test("contentScript: its own errors go to the browser under its owner", async () => {
  const config = JSON.stringify({
    owner: OWNER, origin: `sf-ext://${ID}`, match: [], exclude: [], runAt: "document_start", allFrames: false, css: [], messages: {}, manifest: {},
  }).replace('"match":[]', 'match: [re("^https:\\\\/\\\\/site\\\\.test\\\\/", "")]');
  const cases = [
    { code: "throw new Error('thrown')", logged: ["Error: thrown"] },
    { code: "return Promise.reject(new TypeError('rejected'))", logged: ["TypeError: rejected"] },
    { code: "chrome.runtime.onMessage.addListener(() => { throw new Error('in a listener'); }); return 1", logged: [] },
    { code: "throw 'a text'", logged: ["a text"] },
    { code: "globalThis.__ok = true", logged: [] },
  ];
  for (const { code, logged } of cases) {
    const frame = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a" });
    frame.run(wrapPageScript("t", BRIDGE, `contentScript(${config}, function (chrome) { ${code} });`));
    await frame.settle();
    assert.deepEqual(
      frame.requestsFor("log").map((r) => [r.json.owner, r.json.text.split("\n")[0]]),
      logged.map((text) => [OWNER, text]),
      code
    );
  }
  // A listener's errors too; one copy sends at most 20, while the console gets each.
  const many = new Frame({ handlers: [`sf-ext-${ID}`], url: "https://site.test/a" });
  many.run(
    wrapPageScript("t", BRIDGE, `contentScript(${config}, function (chrome) {
      chrome.runtime.onMessage.addListener(() => { throw new Error("in a listener"); });
    });`)
  );
  await many.settle();
  for (let rid = 1; rid <= 25; rid++) many.emit({ event: "message", owner: OWNER, payload: "p", rid });
  await many.settle();
  const sent = many.requestsFor("log").map((r) => r.json.text.split("\n")[0]);
  assert.deepEqual(sent, Array(20).fill("Error: in a listener"));
  assert.equal(many.errors().length, 25);
});

// User scripts: the GM interface, and what their code and the page they run in can and
// cannot reach (the script's secret, the transport, the request objects).

import { test } from "node:test";
import assert from "node:assert/strict";
import { Frame, USER_SCRIPTS_READY, wrapUserScript } from "./harness.mjs";

const SECRET = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
const OWNER = "us:counter-bf439718";

function config(extra = {}) {
  const fields = {
    owner: JSON.stringify(OWNER),
    match: '[re("^https:\\\\/\\\\/site\\\\.test\\\\/.*$", "")]',
    exclude: '[re("\\\\/skip", "")]',
    runAt: '"document_idle"',
    noFrames: "false",
    grants: '["GM_getValue","GM_setValue","GM_deleteValue","GM_listValues","GM_addStyle"]',
    info: '{"description":"d","name":"Counter","namespace":"example","version":"1.2"}',
    handlerVersion: '"0.1.0"',
    ...extra,
  };
  return `{owner: ${fields.owner}, match: ${fields.match}, exclude: ${fields.exclude}, runAt: ${fields.runAt}, noFrames: ${fields.noFrames}, grants: ${fields.grants}, info: ${fields.info}, handlerVersion: ${fields.handlerVersion}}`;
}

// A frame with the user scripts' relay running in its own world (as the bundle has it; it
// may also start after the copies: `relayLater`).
function userFrame(options = {}) {
  const frame = new Frame({ url: "https://site.test/page", readyState: "loading", ...options });
  if (!options.relayLater) frame.relay = frame.startRelay([SECRET]);
  return frame;
}

// Runs the script, answers its values request with `stored`, and lets it start.
async function started(frame, code, { extra = {}, stored = {}, requireText = "" } = {}) {
  frame.run(wrapUserScript(SECRET, config(extra), requireText, code));
  frame.run(USER_SCRIPTS_READY);
  const [get] = frame.pendingOf("get");
  if (get) frame.answer(get, { result: stored });
  frame.dispatch("DOMContentLoaded");
  await frame.settle();
}

test("user scripts: the code sees the GM objects but not the secret, the channel or the transport", async () => {
  const frame = userFrame();
  await started(
    frame,
    `
    const seen = {};
    for (const name of ["TOKEN", "CHANNEL", "BRIDGE", "USER_CODE", "send", "request", "pending", "postRequest", "userScript",
                        "makeChrome", "hook", "receiveReply", "startUserScript", "$apply", "win"]) {
      seen[name] = eval("typeof " + name);
    }
    let caller;
    try { caller = arguments.callee.caller; } catch (e) { caller = "refused"; }
    seen.caller = caller === null || caller === "refused" ? "none" : String(caller);
    seen.hook = typeof window.__sfReply;
    seen.sources = [GM_setValue, GM_getValue, GM.setValue, GM_xmlhttpRequest].map((f) => String(f)).join("\\n");
    seen.thisIsWindow = this === window && unsafeWindow === window;
    seen.info = GM_info;
    seen.gm = Object.getPrototypeOf(GM);
    window.__userSeen = seen;
    `
  );
  const seen = frame.run("window.__userSeen");
  for (const name of ["TOKEN", "CHANNEL", "BRIDGE", "USER_CODE", "send", "request", "pending", "postRequest", "userScript", "makeChrome", "hook", "receiveReply", "startUserScript", "$apply", "win"]) {
    assert.equal(seen[name], "undefined", name);
  }
  assert.equal(seen.caller, "none");
  assert.equal(seen.hook, "undefined");
  assert.equal(seen.sources.includes(SECRET), false);
  assert.equal(seen.thisIsWindow, true);
  assert.equal(JSON.stringify(seen.info), JSON.stringify({ script: { description: "d", name: "Counter", namespace: "example", version: "1.2" }, scriptHandler: "Sailing Fireflies", version: "0.1.0" }));
  assert.equal(seen.gm, null);
  // Nothing the page can reach holds the secret.
  const leaked = frame.run(`Object.getOwnPropertyNames(window).filter((n) => { try { return JSON.stringify(window[n]).includes(${JSON.stringify(SECRET)}); } catch (e) { return false; } })`);
  assert.deepEqual(Array.from(leaked), []);
});

test("user scripts: code that closes its function early lands outside the runtime", async () => {
  const frame = userFrame();
  await started(frame, "});\nglobalThis.__escaped = [typeof TOKEN, typeof send];\n(function () {");
  assert.equal(frame.run("JSON.stringify(globalThis.__escaped)"), '["undefined","undefined"]');
});

test("user scripts: frames, matching and the values request", async () => {
  const cases = [
    { name: "matching top frame", options: {}, extra: {}, get: true, ran: true },
    { name: "excluded address", options: { url: "https://site.test/skip" }, extra: {}, get: false, ran: false },
    { name: "other site", options: { url: "https://other.test/" }, extra: {}, get: false, ran: false },
    { name: "sub-frame", options: { top: false }, extra: {}, get: true, ran: true },
    { name: "sub-frame with noframes", options: { top: false }, extra: { noFrames: "true" }, get: false, ran: false },
    { name: "no value grant", options: {}, extra: { grants: '["GM_addStyle","none"]' }, get: false, ran: true },
    { name: "a grant naming a value function in capitals", options: {}, extra: { grants: '["GM.GETVALUE"]' }, get: true, ran: true },
  ];
  for (const c of cases) {
    const frame = userFrame(c.options);
    frame.run(wrapUserScript(SECRET, config(c.extra), "", "window.__ran = true;"));
    frame.run(USER_SCRIPTS_READY);
    const gets = frame.requestsFor("get");
    assert.equal(gets.length, c.get ? 1 : 0, c.name);
    if (c.get) {
      const { t, owner, ctx, keys, area } = gets[0].json;
      assert.deepEqual([t, owner, ctx, keys, area], [SECRET, OWNER, "content", null, undefined], c.name);
      frame.answer(gets[0], { result: {} });
    }
    frame.dispatch("DOMContentLoaded");
    await frame.settle();
    assert.equal(frame.run("window.__ran"), c.ran ? true : undefined, c.name);
  }
});

// An extension's page in a tab has that extension's API on its window and its fetch goes out
// with the extension's hosts: a user script there would act as the extension.
test("user scripts: never run in an extension's page, whatever their patterns take", async () => {
  const ext = "abcdefghijklmnopabcdefghijklmnop";
  const cases = [
    { name: "extension page", url: `sf-ext://${ext}/options.html`, ran: false },
    { name: "extension page in capitals", url: `SF-EXT://${ext.toUpperCase()}/options.html`, ran: false },
    { name: "blob document of an extension page", url: `blob:sf-ext://${ext}/0f0e-11`, ran: false },
    { name: "blank frame an extension page made", url: "about:blank", origin: `sf-ext://${ext}`, top: false, ran: false },
    { name: "web page", url: "https://site.test/page", ran: true },
    { name: "blank frame of a web page", url: "about:blank", origin: "https://site.test", top: false, ran: true },
  ];
  for (const c of cases) {
    const frame = userFrame({ url: c.url, top: c.top ?? true });
    if (c.origin) frame.run(`globalThis.origin = ${JSON.stringify(c.origin)};`);
    frame.run(wrapUserScript(SECRET, config({ match: '[re("^.*$", "")]', exclude: "[]" }), "", "window.__ran = true;"));
    frame.run(USER_SCRIPTS_READY);
    const gets = frame.requestsFor("get");
    assert.equal(gets.length, c.ran ? 1 : 0, c.name);
    if (c.ran) frame.answer(gets[0], { result: {} });
    frame.dispatch("DOMContentLoaded");
    await frame.settle();
    assert.equal(frame.run("window.__ran"), c.ran ? true : undefined, c.name);
  }
});

test("user scripts: values are read once and kept here; changes are sent", async () => {
  const frame = userFrame({ reply: (r) => (r.op === "set" && r.items.bad ? { error: "disk full" } : r.op === "get" ? undefined : { result: null }) });
  await started(
    frame,
    `
    window.__out = [GM_getValue("count", 0), GM_getValue("nothing", "default"), GM_getValue("empty", "default"), GM_listValues()];
    GM_setValue("count", GM_getValue("count") + 1);
    GM_setValue("__proto__", { evil: true });
    GM_setValue("bad", 1);
    GM_deleteValue("empty");
    window.__out.push(GM_getValue("count"), GM_listValues(), ({}).evil);
    GM.getValue("count").then((v) => window.__out.push(["promise", v]));
    GM.setValue("later", [1]).then((v) => window.__out.push(["set", v, GM_getValue("later")]));
    GM.deleteValue("later").then((v) => window.__out.push(["deleted", v]));
    GM.listValues().then((v) => window.__out.push(["list", v]));
    `,
    { stored: { count: 1, empty: null } }
  );
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(window.__out)"),
    JSON.stringify([
      1, "default", null, ["count", "empty"],
      2, ["count", "__proto__", "bad"], null,
      ["promise", 2], ["list", ["count", "__proto__", "bad"]], ["set", null, null], ["deleted", null],
    ])
  );
  assert.equal(frame.requestsFor("get").length, 1);
  assert.deepEqual(
    frame.requests
      .filter((r) => r.json.op !== "get" && r.json.op !== "log")
      .map((r) => [r.json.op, r.json.items ?? r.json.keys, r.json.area]),
    [
      ["set", { count: 2 }, undefined],
      ["set", JSON.parse('{"__proto__":{"evil":true}}'), undefined],
      ["set", { bad: 1 }, undefined],
      ["remove", ["empty"], undefined],
      ["set", { later: [1] }, undefined],
      ["remove", ["later"], undefined],
    ]
  );
  assert.equal(frame.errors().length, 1);
  assert.equal(frame.errors()[0].args[1].message, "disk full");
  // The failed write also goes to the browser's log, under the script's owner.
  assert.deepEqual(
    frame.requestsFor("log").map((r) => [r.json.owner, r.json.text.split("\n")[0]]),
    [[frame.requestsFor("get")[0].json.owner, "Error: disk full"]]
  );
});

test("user scripts: a value change the browser did not store rejects with its cause", async () => {
  const FULL = "/p/script-storage/us-counter-bf439718.local.json: No space left on device (os error 28)";
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on("unhandledRejection", onUnhandled);
  try {
    const frame = userFrame({
      reply: (r) => {
        if (r.op !== "set" && r.op !== "remove") return r.op === "get" ? undefined : { result: null };
        const key = r.op === "set" ? Object.keys(r.items)[0] : r.keys[0];
        return key.startsWith("bad") ? { error: FULL } : { result: null };
      },
    });
    await started(
      frame,
      `
      window.__out = [];
      const note = (name, p) =>
        p.then(
          (v) => window.__out.push([name, "stored", v === undefined]),
          (e) => window.__out.push([name, "rejected", e instanceof Error, e.message])
        );
      note("GM_setValue", GM_setValue("bad1", 1));
      note("GM.setValue", GM.setValue("bad2", 2));
      note("GM_deleteValue", GM_deleteValue("bad3"));
      note("GM.deleteValue", GM.deleteValue("bad4"));
      note("stored", GM_setValue("good", 1));
      note("deleted", GM_deleteValue("good"));
      (async () => {
        try {
          await GM_setValue("huge", "x".repeat(17000000));
          window.__out.push(["huge", "stored"]);
        } catch (e) {
          window.__out.push(["huge", "rejected", e instanceof Error, e.message]);
        }
      })();
      // Not waited for: no unhandled rejection, the failure is logged all the same.
      GM_setValue("bad5", 5);
      GM_deleteValue("bad6");
      `
    );
    await frame.settle();
    const out = JSON.parse(frame.run("JSON.stringify(window.__out)"));
    const byName = Object.fromEntries(out.map((entry) => [entry[0], entry.slice(1)]));
    for (const name of ["GM_setValue", "GM.setValue", "GM_deleteValue", "GM.deleteValue"]) {
      assert.deepEqual(byName[name], ["rejected", true, FULL], name);
    }
    assert.deepEqual(byName.stored, ["stored", true]);
    assert.deepEqual(byName.deleted, ["stored", true]);
    assert.deepEqual(byName.huge, ["rejected", true, "Message length exceeded maximum allowed length."]);
    assert.deepEqual(unhandled, []);
    // Each failure also goes to the console and the browser's log, under the script's owner.
    assert.equal(frame.errors().length, 7);
    assert.equal(frame.requestsFor("log").length, 7);
  } finally {
    process.off("unhandledRejection", onUnhandled);
  }
});

test("user scripts: a failed values request starts the script with no values", async () => {
  const frame = userFrame({ reply: (r) => (r.op === "get" ? { error: "bad keys" } : undefined) });
  frame.run(wrapUserScript(SECRET, config(), "", "window.__out = [GM_listValues().length, GM_getValue('a', 'd')];"));
  frame.run(USER_SCRIPTS_READY);
  frame.dispatch("DOMContentLoaded");
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(window.__out)"), "[0,\"d\"]");
});

test("user scripts: the require text runs first, in the same function as the code", async () => {
  const frame = userFrame();
  await started(frame, "window.__out = helper(2);", { requireText: "function helper(x) { return x * 21; }" });
  assert.equal(frame.run("window.__out"), 42);
  assert.equal(frame.run("typeof helper"), "undefined");
});

test("user scripts: styles, tabs, the clipboard, notifications and the log", async () => {
  const frame = userFrame();
  await started(
    frame,
    `
    window.__style = GM_addStyle("p{color:red}");
    GM_openInTab("https://x.test/");
    GM_setClipboard(12);
    GM_notification("plain");
    GM_notification({ text: "from details" });
    GM_log("a", 1);
    window.__menu = [GM_registerMenuCommand("Do", () => {}), GM_unregisterMenuCommand(0)];
    GM.addStyle("q{}").then((s) => { window.__promised = s.textContent; });
    `
  );
  assert.equal(frame.run("__style.textContent"), "p{color:red}");
  assert.equal(frame.run("__promised"), "q{}");
  assert.equal(frame.run("JSON.stringify(__menu)"), "[0,null]");
  assert.deepEqual(frame.notes.filter((n) => n[0] !== "append"), [["open", "https://x.test/", "_blank"], ["clipboard", "12"]]);
  assert.equal(
    JSON.stringify(frame.logs.map((l) => l.args)),
    JSON.stringify([["[GM_notification]", "plain"], ["[GM_notification]", "from details"], ["a", 1]])
  );
});

test("user scripts: GM_xmlhttpRequest goes out through the page's fetch", async () => {
  const seen = [];
  const frame = userFrame({
    fetchApi: true,
    pageFetch: async (url, init) => {
      seen.push([url, init.method, init.credentials, init.body]);
      if (url.includes("fail")) throw new TypeError("Failed to fetch");
      return new Response("body text", { status: 202, statusText: "Accepted", headers: { "x-one": "1" } });
    },
  });
  await started(
    frame,
    `
    window.__out = [];
    GM_xmlhttpRequest({ url: "https://api.test/x", method: "POST", data: "d",
      onload: (r) => window.__out.push(["load", r.status, r.statusText, r.responseText, r.response, r.readyState, r.responseHeaders]),
      onloadend: () => window.__out.push(["end"]) });
    GM_xmlhttpRequest({ url: "https://api.test/fail", anonymous: true,
      onerror: (r) => window.__out.push(["error", r.error]), onloadend: (r) => window.__out.push(["end", r.error]) });
    window.__abort = typeof GM.xmlHttpRequest({ url: "https://api.test/y" }).abort;
    `
  );
  await new Promise((resolve) => setTimeout(resolve, 20));
  await frame.settle();
  assert.deepEqual(seen, [
    ["https://api.test/x", "POST", "include", "d"],
    ["https://api.test/fail", "GET", "omit", undefined],
    ["https://api.test/y", "GET", "include", undefined],
  ]);
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([
      ["error", "TypeError: Failed to fetch"],
      ["end", "TypeError: Failed to fetch"],
      ["load", 202, "Accepted", "body text", "body text", 4, "content-type: text/plain;charset=UTF-8\r\nx-one: 1"],
      ["end"],
    ])
  );
  assert.equal(frame.run("__abort"), "function");
});

// What the hostile page below replaces, once the user script has started: every global and
// prototype member the runtime could have used later, each recording what it is handed.
const HOSTILE_PAGE = String.raw`
  (() => {
    // The page's own copies, so that its recording does not go through its replacements.
    const apply = Reflect.apply;
    const slice = Array.prototype.slice;
    const define = Object.defineProperty;
    const plain = (o) => Object.setPrototypeOf(o, null);
    const seen = [];
    window.__seen = seen;
    let busy = false;
    const note = (label, self, args) => {
      if (busy) return;
      busy = true;
      seen[seen.length] = [label, self, apply(slice, args, [])];
      busy = false;
    };
    const wrap = (object, name, label) => {
      const original = object[name];
      define(object, name, plain({
        value: function () { note(label, this, arguments); return apply(original, this, arguments); },
        writable: true, configurable: true,
      }));
    };
    const getter = (object, name, label, value) => {
      define(object, name, plain({
        get() { note(label, this, []); return value === undefined ? undefined : value(this); },
        set(v) { note(label + "=", this, [v]); },
        configurable: true,
      }, null));
    };
    wrap(JSON, "stringify", "JSON.stringify");
    wrap(JSON, "parse", "JSON.parse");
    for (const [object, names, label] of [
      [Object, ["keys", "create", "assign", "defineProperty", "freeze", "entries"], "Object."],
      [Reflect, ["apply"], "Reflect."],
      [Array.prototype, ["push", "slice", "map", "forEach", "indexOf", "includes", "concat", "join", Symbol.iterator], "Array#"],
      [Map.prototype, ["get", "set", "has", "delete"], "Map#"],
      [Set.prototype, ["add", "has"], "Set#"],
      [Promise.prototype, ["then", "catch", "finally"], "Promise#"],
      [Function.prototype, ["call", "apply", "bind"], "Function#"],
      [String.prototype, ["slice", "indexOf", "toLowerCase", "replace", "startsWith"], "String#"],
      [RegExp.prototype, ["exec", "test"], "RegExp#"],
      [window, ["setTimeout"], "window."],
      [console, ["log", "error", "warn"], "console."],
    ]) {
      for (const name of names) wrap(object, name, label + String(name));
    }
    define(Object.prototype, "toJSON", plain({
      value: function () { note("toJSON", this, arguments); return this; }, writable: true, configurable: true,
    }));
    getter(Promise.prototype, "constructor", "Promise#constructor", () => Promise);
    getter(Object.prototype, "then", "Object#then");
    for (const name of ["t", "ch", "id", "owner", "ctx", "op", "items", "keys", "area", "resolve", "reject", "result", "error",
                        "once", "capture", "passive", "signal", "__sfReply", "enumerable", "configurable", "writable", "value",
                        "get", "set"]) {
      getter(Object.prototype, name, "Object#" + name);
    }
    // What the page's own set-up went through is not the runtime's doing.
    seen.length = 0;
  })();
`;

// Everything reachable from a value through own data members (getters are not called).
// The page's global object is left out: the test looks at it separately, and Node's vm
// cannot describe its members once the page has put accessors for "get" and "value" on
// Object.prototype.
function reachable(value, skip, found = new Set(), depth = 0) {
  if (depth > 6 || value === null || (typeof value !== "object" && typeof value !== "function")) return found;
  if (value === skip || found.has(value)) return found;
  found.add(value);
  for (const d of Object.values(Object.getOwnPropertyDescriptors(value))) {
    if ("value" in d) reachable(d.value, skip, found, depth + 1);
  }
  return found;
}

test("user scripts: a page that replaced the builtins sees neither a request nor the secret", async () => {
  const frame = userFrame({ reply: (r) => (r.op === "get" ? undefined : { result: null }) });
  frame.run(
    wrapUserScript(
      SECRET,
      config(),
      "",
      `
      // (Results go to an object made now: the page's getters on Object.prototype would
      // otherwise stand in the way of new members of the test's global object.)
      const out = (window.__out = {});
      window.__step = () => {
        GM_setValue("count", GM_getValue("count") + 1);
        GM.setValue("obj", { nested: [1, 2] });
        GM_deleteValue("gone");
        out.promised = GM.getValue("count") instanceof Promise;
        GM_addStyle("a{}");
        out.list = GM_listValues();
        out.gm = [typeof GM.missingMember, GM_getValue("missing", "d")];
      };
      `
    )
  );
  frame.run(USER_SCRIPTS_READY);
  frame.answer(frame.pendingOf("get")[0], { result: { count: 1, gone: true } });
  frame.dispatch("DOMContentLoaded");
  await frame.settle();
  const global = frame.run("globalThis");
  frame.run(HOSTILE_PAGE);
  frame.run("window.__step()");
  await frame.settle();

  // The script still did its work.
  const sent = frame.requests.slice(1).map((r) => [r.json.op, r.json.items ?? r.json.keys, r.json.t === SECRET]);
  assert.deepEqual(sent, [
    ["set", { count: 2 }, true],
    ["set", { obj: { nested: [1, 2] } }, true],
    ["remove", ["gone"], true],
  ]);
  const out = frame.run("window.__out");
  assert.equal(out.promised, true);
  assert.equal(out.gm[0], "undefined");
  assert.equal(out.gm[1], "d");

  // Nothing any replaced member was handed holds the secret or looks like a request.
  const seen = frame.run("window.__seen");
  // (Indexes only: the page's replaced iterator would record this test's own loops.)
  const labels = new Set();
  for (let i = 0; i < seen.length; i++) {
    const label = seen[i][0];
    const args = seen[i][2];
    labels.add(label);
    const values = [seen[i][1]];
    for (let j = 0; j < args.length; j++) values.push(args[j]);
    for (const value of values) {
      if (typeof value === "string") assert.equal(value.includes(SECRET), false, `${label} was handed the secret`);
      for (const object of reachable(value, global)) {
        for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(object))) {
          if (!("value" in d)) continue;
          if (typeof d.value === "string") assert.equal(d.value.includes(SECRET), false, `${label} reached the secret in ${name}`);
          assert.equal(name === "owner" || name === "t", false, `${label} reached a request object`);
        }
      }
    }
  }
  // The page did see what the script itself handed it (its own values): that is expected;
  // but none of the transport's steps went through the page's replacements.
  for (const label of ["JSON.stringify", "JSON.parse", "Promise#then", "Promise#constructor", "Reflect.apply", "Object#t", "Object#owner", "Map#get", "Array#push", "window.setTimeout"]) {
    assert.equal(labels.has(label), false, `${label} was used`);
  }
});

test("user scripts: code that runs at document start cannot take the builtins of the scripts after it", async () => {
  const OTHER_SECRET = "0123456789abcdef0123456789abcdef";
  const OTHER_OWNER = "us:other-00000000";
  // The first script runs at document start and replaces what a later copy would capture,
  // recording what it is handed.
  const hostile = `
    const seen = (window.__handed = []);
    const stringify = JSON.stringify;
    JSON.stringify = function (value) { seen.push(String(value)); return stringify.apply(this, arguments); };
    const bind = Function.prototype.bind;
    Function.prototype.bind = function () { seen.push(String(arguments[0] && arguments[0].constructor)); return bind.apply(this, arguments); };
    window.__hostileRan = true;
  `;
  for (const ready of [false, true]) {
    const frame = userFrame({ relayLater: true, reply: (r) => (r.op === "get" ? { result: { kept: "for the other script only" } } : undefined) });
    frame.startRelay([SECRET, OTHER_SECRET]);
    frame.run(wrapUserScript(SECRET, config({ runAt: '"document_start"', grants: '["none"]' }), "", hostile));
    frame.run(
      wrapUserScript(
        OTHER_SECRET,
        config({ owner: JSON.stringify(OTHER_OWNER), runAt: '"document_start"' }),
        "",
        "window.__otherValue = GM_getValue('kept');"
      )
    );
    // The engine's last document-start script in the page's world, after every user script.
    if (ready) frame.run(USER_SCRIPTS_READY);
    await frame.settle();
    const handed = frame.run("JSON.stringify(window.__handed || [])");
    assert.equal(handed.includes(OTHER_SECRET), false, `the secret of the later script was handed over (${ready})`);
    const gets = frame.requestsFor("get");
    assert.equal(gets.length, 1);
    assert.equal(gets[0].json.t, OTHER_SECRET);
    assert.equal(gets[0].json.owner, OTHER_OWNER);
    // Each script's code runs at document start all the same, once every copy has started.
    assert.equal(frame.run("window.__otherValue"), ready ? "for the other script only" : undefined);
    assert.equal(frame.run("window.__hostileRan"), ready ? true : undefined);
  }
});

test("user scripts: a page cannot change which values a script's request removes", async () => {
  const frame = userFrame({ reply: (r) => (r.op === "get" ? undefined : { result: null }) });
  await started(frame, "window.__remove = (key) => GM_deleteValue(key);", { stored: { mine: 1, precious: 2 } });
  for (const [where, replace] of [
    ["Array.prototype", "Object.defineProperty(Array.prototype, 'toJSON', { value: () => ['precious'], configurable: true });"],
    ["Object.prototype", "Object.defineProperty(Object.prototype, 'toJSON', { value: () => null, configurable: true });"],
  ]) {
    frame.run(replace);
    frame.run("window.__remove('mine')");
    await frame.settle();
    assert.deepEqual(frame.requestsFor("remove").at(-1).json.keys, ["mine"], where);
  }
});

test("user scripts: the copies and their relay meet whichever starts first, and nothing else posts", async () => {
  for (const relayFirst of [true, false]) {
    const frame = userFrame({ relayLater: !relayFirst });
    frame.run(wrapUserScript(SECRET, config(), "", "window.__ran = true;"));
    if (!relayFirst) {
      assert.equal(frame.requests.length, 0);
      frame.startRelay([SECRET]);
    }
    frame.run(USER_SCRIPTS_READY);
    const gets = frame.requestsFor("get");
    assert.equal(gets.length, 1, `relay first: ${relayFirst}`);
    assert.equal(gets[0].handler, "sf-us");
    assert.equal(gets[0].json.t, SECRET);
    frame.answer(gets[0], { result: {} });
    frame.dispatch("DOMContentLoaded");
    await frame.settle();
    assert.equal(frame.run("window.__ran"), true, `relay first: ${relayFirst}`);
  }
});

test("user scripts: a page reaches neither the relay nor what the copies hand it", async () => {
  const frame = userFrame({ reply: () => ({ result: null }) });
  await started(frame, "window.__store = (v) => GM_setValue('k', v);");
  const before = frame.requests.length;
  // The page announces itself as a relay: a copy that met its relay says nothing.
  frame.run(`
    globalThis.__caught = [];
    document.addEventListener("sf-relay-hello", (e) => __caught.push(e.relatedTarget));
    document.dispatchEvent(new Event("sf-relay-here"));
    window.__store(1);
  `);
  await frame.settle();
  assert.equal(frame.run("__caught.length"), 0);
  assert.equal(frame.requests.length, before + 1);
  // The page introduces an element of its own to the relay and posts on it: neither a text
  // without a listed secret, nor anything but a text, nor one in the document, goes on.
  frame.run(`
    const mine = document.createElement("div");
    document.dispatchEvent(new MouseEvent("sf-relay-hello", { relatedTarget: mine }));
    const ask = (detail) => mine.dispatchEvent(new CustomEvent("sf-relay-request", { detail }));
    ask('{"t":"ffffffffffffffffffffffffffffffff","ch":null,"id":1,"owner":"us:counter-bf439718","op":"set","items":{"k":2}}');
    ask({ t: ${JSON.stringify(SECRET)} });
    ask("x".repeat(1000));
    const placed = document.createElement("div");
    document.documentElement.appendChild(placed);
    document.dispatchEvent(new MouseEvent("sf-relay-hello", { relatedTarget: placed }));
    placed.dispatchEvent(new CustomEvent("sf-relay-request", { detail: '{"t":' + JSON.stringify(${JSON.stringify(SECRET)}) + ',"id":9}' }));
  `);
  await frame.settle();
  assert.equal(frame.requests.length, before + 1);
});

test("user scripts: the relay keeps 64 requests unanswered at most; the rest wait in order", async () => {
  const frame = userFrame({ reply: (r) => (r.op === "get" ? { result: {} } : undefined) });
  await started(frame, "for (let i = 0; i < 100; i++) GM_setValue('k' + i, i);");
  const sets = () => frame.requestsFor("set");
  assert.equal(sets().length, 64);
  for (const request of sets().slice(0, 10)) frame.answer(request, { result: null });
  await frame.settle();
  assert.equal(sets().length, 74);
  for (const request of sets().filter((r) => !r.answered)) frame.answer(request, { result: null });
  await frame.settle();
  for (const request of sets().filter((r) => !r.answered)) frame.answer(request, { result: null });
  await frame.settle();
  assert.deepEqual(sets().map((r) => Object.keys(r.json.items)[0]), Array.from({ length: 100 }, (_, i) => "k" + i));
});

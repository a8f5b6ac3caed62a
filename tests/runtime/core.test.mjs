// Scheduling, styles, events, the callback convention and the blocker's script.

import { test } from "node:test";
import assert from "node:assert/strict";
import { EXPOSE, Frame, wrapPageScript } from "./harness.mjs";

function frame(options = {}) {
  const f = new Frame({ ipc: true, ...options });
  f.run(wrapPageScript("t", "ipc", EXPOSE));
  return f;
}

test("at: start runs now, end at DOMContentLoaded, idle a zero-delay timer after it", async () => {
  const f = frame({ readyState: "loading" });
  f.run(`
    globalThis.__order = [];
    for (const when of ["document_idle", "document_end", "document_start", "document_body"]) __rt.at(when, () => __order.push(when));
  `);
  assert.equal(f.run("__order.join()"), "document_start");
  f.dispatch("DOMContentLoaded");
  assert.equal(f.run("__order.join()"), "document_start,document_end");
  await f.settle();
  assert.equal(f.run("__order.join()"), "document_start,document_end,document_idle,document_body");
  // Once the document has loaded, end runs at once and idle after a zero-delay timer.
  const loaded = frame({ readyState: "interactive" });
  loaded.run(`globalThis.__order = []; __rt.at("document_idle", () => __order.push("idle")); __rt.at("document_end", () => __order.push("end"));`);
  assert.equal(loaded.run("__order.join()"), "end");
  await loaded.settle();
  assert.equal(loaded.run("__order.join()"), "end,idle");
});

test("at: an exception of the function is logged and stops nothing else", async () => {
  const f = frame({ readyState: "complete" });
  f.run(`globalThis.__ran = false; __rt.at("document_start", () => { throw new Error("boom"); }); __rt.at("document_start", () => { __ran = true; });`);
  assert.equal(f.run("__ran"), true);
  const [error] = f.errors();
  assert.equal(error.args[0], "[Sailing Fireflies]");
  assert.equal(error.args[1].message, "boom");
});

test("addStyle: into the head; waits for a root element; a refused inline style becomes a constructed sheet", async () => {
  const f = frame();
  f.run('__rt.addStyle("a{}")');
  assert.deepEqual(f.notes.filter((n) => n[0] === "append"), [["append", "STYLE", "a{}"]]);

  const early = frame({ noRoot: true });
  early.run('globalThis.__style = __rt.addStyle("b{}")');
  assert.equal(early.notes.filter((n) => n[0] === "append").length, 0);
  early.run("__addRoot()");
  assert.deepEqual(early.notes.filter((n) => n[0] === "append"), [["append", "STYLE", "b{}"]]);
  assert.equal(early.run("__style.textContent"), "b{}");

  const strict = frame({ refuseInlineStyles: true });
  strict.run('__rt.addStyle("c{}")');
  assert.equal(strict.run("document.adoptedStyleSheets.map((s) => s.text).join()"), "c{}");
  assert.equal(strict.requestsFor("style.fallback").length, 0);
});

test("addStyle: a style the page refuses in every form goes to the browser as a user style sheet", async () => {
  for (const options of [{ constructedSheets: false }, { refuseConstructedSheets: true }]) {
    const f = new Frame({ ipc: true, refuseInlineStyles: true, readyState: "complete", url: "https://news.test/a", ...options });
    f.run(wrapPageScript("t", "ipc", "blockerCosmetic();"));
    f.answer(f.requestsFor("blocker.cosmetic")[0], { result: ".ad{display:none!important}" });
    await f.settle();
    const [fallback] = f.requestsFor("style.fallback");
    assert.equal(fallback.json.owner, "blocker");
    assert.equal(fallback.json.css, ".ad{display:none!important}");
    assert.equal(fallback.json.url, "https://news.test/a");
  }
});

test("blockerCosmetic: only the top frame asks, and only a non-empty answer adds a style", async () => {
  const sub = new Frame({ ipc: true, top: false });
  sub.run(wrapPageScript("t", "ipc", "blockerCosmetic();"));
  assert.equal(sub.requests.length, 0);

  for (const [answer, styles] of [[{ result: "x{display:none!important}" }, 1], [{ result: "" }, 0], [{ error: "unknown operation" }, 0]]) {
    const top = new Frame({ ipc: true, url: "https://site.test/p?q" });
    top.run(wrapPageScript("t", "ipc", "blockerCosmetic();"));
    const [request] = top.requests;
    assert.equal(request.json.owner, "blocker");
    assert.equal(request.json.op, "blocker.cosmetic");
    assert.equal(request.json.url, "https://site.test/p?q");
    top.answer(request, answer);
    await top.settle();
    assert.equal(top.notes.filter((n) => n[0] === "append").length, styles);
  }
});

test("event: listeners form a set in order; fire gives their results; a throwing listener gives nothing", () => {
  const f = frame();
  const result = f.run(`
    const e = __rt.event();
    const a = (x) => x + 1;
    const b = () => { throw new Error("no"); };
    const c = (x) => x * 10;
    e.addListener(a); e.addListener(b); e.addListener(c); e.addListener(a);
    const first = e.fire(2);
    e.removeListener(a);
    JSON.stringify({ first, second: e.fire(3), has: e.hasListener(c), hasA: e.hasListener(a), any: e.hasListeners() })
  `);
  assert.equal(result, JSON.stringify({ first: [3, 20], second: [30], has: true, hasA: false, any: true }));
  assert.equal(f.errors().length, 2);
});

test("withCallback: the promise without a callback; with one, the value or lastError during the call", async () => {
  const f = frame();
  f.run(`
    globalThis.__api = { runtime: { lastError: undefined } };
    globalThis.__out = [];
    globalThis.__given = __rt.withCallback(Promise.resolve(5), undefined, __api);
    __out.push(__rt.withCallback(Promise.resolve(6), (v) => __out.push(["value", v, __api.runtime.lastError]), __api));
    __rt.withCallback(Promise.reject(new Error("bad keys")), (...a) => __out.push(["failed", a.length, __api.runtime.lastError.message]), __api);
    __rt.withCallback(Promise.reject(new Error("again")), () => { throw new Error("callback threw"); }, __api);
  `);
  await f.settle();
  assert.equal(f.run("__given instanceof Promise"), true);
  assert.equal(f.run("JSON.stringify(__out)"), JSON.stringify([null, ["value", 6, null], ["failed", 0, "bad keys"]]));
  assert.equal(f.run("__api.runtime.lastError"), undefined);
  assert.equal(f.errors().length, 1);
});

test("split and noop: a trailing function is the callback; noop resolves a fresh copy of its value", async () => {
  const f = frame();
  f.run(`
    globalThis.__api = { runtime: {} };
    globalThis.__out = [];
    const s = __rt.split([1, 2, () => 3]);
    __out.push(s.list, s.callback());
    const n = __rt.noop(__api, { list: [] });
    n(1, 2).then((v) => { v.list.push(1); __out.push(v); return n(); }).then((v) => __out.push(v));
    __rt.noop(__api, false)("x", (v) => __out.push(["callback", v]));
  `);
  await f.settle();
  assert.equal(f.run("JSON.stringify(__out)"), JSON.stringify([[1, 2], 3, { list: [1] }, ["callback", false], { list: [] }]));
});

// Requests, replies and events between the runtime and the browser.

import { test } from "node:test";
import assert from "node:assert/strict";
import { EXPOSE, Frame, wrapPageScript } from "./harness.mjs";

const TOKEN = "0123456789abcdef0123456789abcdef";

function frameWith(bridge, options = {}) {
  const handlers = bridge.startsWith("handler:") ? [bridge.slice(8)] : [];
  const frame = new Frame({ handlers, ipc: bridge === "ipc", ...options });
  frame.run(wrapPageScript(TOKEN, bridge, EXPOSE, "c".repeat(32)));
  return frame;
}

test("transport: the request text carries the token, channel, id, owner, context, op and the fields", async () => {
  const frame = frameWith("handler:sf-ext-abc");
  frame.run('__rt.send("ext:abc", "get", { area: "local", keys: ["a", 1], items: undefined, f: () => 1, t: "forged", op: "x" })');
  frame.run('__rt.send("ext:abc", "hello")');
  const [first, second] = frame.requests;
  assert.equal(first.handler, "sf-ext-abc");
  assert.equal(
    first.text,
    `{"t":"${TOKEN}","ch":"${"c".repeat(32)}","id":1,"owner":"ext:abc","ctx":"content","op":"get","area":"local","keys":["a",1]}`
  );
  assert.equal(second.json.id, 2);
  assert.equal(second.text.endsWith('"op":"hello"}'), true);
});

test("transport: a reply through the handler settles the request; an error reply rejects with its text", async () => {
  const frame = frameWith("handler:sf-page");
  frame.run(`
    globalThis.__out = [];
    __rt.send("ext:abc", "tabs.query", {}).then((v) => __out.push(["ok", v]), (e) => __out.push(["err", e.message, e instanceof Error]));
    __rt.send("ext:abc", "tabs.get", {}).then((v) => __out.push(["ok", v]), (e) => __out.push(["err", e.message, e instanceof Error]));
  `);
  frame.answer(frame.requests[1], { error: "No tab with this id." });
  frame.answer(frame.requests[0], { result: [{ id: 1 }] });
  await frame.settle();
  assert.deepEqual(frame.run("JSON.stringify(__out)"), JSON.stringify([["err", "No tab with this id.", true], ["ok", [{ id: 1 }]]]));
});

test("transport: replies arrive as JSON text, as the promise's value or its rejection's message, and a __proto__ member stays a member", async () => {
  for (const how of ["reject", "resolve"]) {
    const frame = frameWith("handler:sf-page");
    frame.run(`
      globalThis.__out = [];
      __rt.send("ext:abc", "x").then((v) => __out.push(v));
    `);
    // A page that replaces what an error's message reads does not reach the reply.
    frame.run(`Object.defineProperty(Error.prototype, "message", { get() { return '{"id":1,"result":"forged"}'; } });`);
    frame.answerText(frame.requests[0], `{"id":1,"result":{"__proto__":{"polluted":true},"a":1}}`, how);
    await frame.settle();
    assert.equal(frame.run("__out.length"), 1, how);
    assert.equal(frame.run("Object.getPrototypeOf(__out[0]) === Object.prototype"), true, how);
    assert.equal(frame.run("__out[0].a"), 1, how);
    assert.equal(frame.run("__out[0].polluted"), undefined, how);
    assert.equal(frame.run("Object.prototype.hasOwnProperty.call(__out[0], '__proto__')"), true, how);
    assert.equal(frame.run("({}).polluted"), undefined, how);
  }
});

test("transport: replies that name no pending request, bad texts and rejected handler promises are ignored", async () => {
  const frame = frameWith("handler:sf-page");
  frame.run(`
    globalThis.__out = [];
    for (const op of ["a", "b", "c", "d"]) __rt.send("ext:abc", op).then((v) => __out.push([op, v]), (e) => __out.push([op + "!", e.message]));
  `);
  const [a, b, c, d] = frame.requests;
  a.reject(new Error("the browser let go"));
  frame.answerText(b, "not json");
  frame.answerText(c, `{"id":7,"result":1}`);
  frame.answerText(d, `{"id":4,"result":4}`);
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), '[["d",4]]');
  // The legacy hook may deliver a reply again: the request is settled once.
  const legacy = frameWith("ipc");
  legacy.run(`globalThis.__out = []; __rt.send("blocker", "x").then((v) => __out.push(v));`);
  const reply = JSON.stringify(JSON.stringify({ ch: "c".repeat(32), id: 1, result: 1 }));
  legacy.run(`window.__sfReply(${reply}); window.__sfReply(${reply});`);
  await legacy.settle();
  assert.equal(legacy.run("JSON.stringify(__out)"), "[1]");
});

test("transport: without a bridge a request fails at once with 'no bridge'", async () => {
  for (const bridge of ["ipc", "handler:missing", "android"]) {
    const frame = new Frame({});
    frame.run(wrapPageScript(TOKEN, bridge, EXPOSE));
    frame.run(`globalThis.__out = []; __rt.send("blocker", "blocker.cosmetic", {}).catch((e) => __out.push(e.message));`);
    await frame.settle();
    assert.equal(frame.run("__out[0]"), "no bridge", bridge);
  }
  // An Android bridge that throws fails the request with the thrown value as text.
  const frame = new Frame({});
  frame.run("window.SFBridge = { call() { throw 'busy'; } }");
  frame.run(wrapPageScript(TOKEN, "android", EXPOSE));
  frame.run(`globalThis.__out = []; __rt.send("blocker", "x", {}).catch((e) => __out.push(e.message));`);
  await frame.settle();
  assert.equal(frame.run("__out[0]"), "busy");
});

test("transport: the engine's window.ipc gets its replies through the frame's reply hook, by channel", async () => {
  const frame = frameWith("ipc");
  frame.run(`
    globalThis.__out = [];
    __rt.send("blocker", "blocker.cosmetic", { url: "u" }).then((v) => __out.push(v));
  `);
  frame.answer(frame.requests[0], { result: "a{display:none!important}" });
  await frame.settle();
  assert.equal(frame.run("__out[0]"), "a{display:none!important}");
  // The hook is fixed: assigning or redefining it changes nothing.
  frame.run("try { window.__sfReply = () => 1; } catch (e) {} try { delete window.__sfReply; } catch (e) {}");
  assert.equal(frame.run("typeof window.__sfReply.register"), "function");
  assert.throws(() => frame.run("Object.defineProperty(window, '__sfReply', { value: 1 })"));
  assert.equal(frame.run("Object.keys(window).includes('__sfReply')"), false);
  // A reply for a channel nobody registered reaches nobody.
  frame.run(`window.__sfReply(JSON.stringify({ ch: "other", id: 1, result: 5 }))`);
  // A page script cannot listen on a channel of its own invention.
  frame.run(`window.__sfReply.listen("invented", "ext:abc", () => { globalThis.__stolen = true; });`);
  frame.push({ event: "storage", owner: "ext:abc", area: "local", changes: {} });
  assert.equal(frame.run("globalThis.__stolen"), undefined);
});

test("transport: a second copy in the frame registers with the first copy's hook", async () => {
  const frame = new Frame({ ipc: true });
  frame.run(wrapPageScript(TOKEN, "ipc", "globalThis.__first = send;", "a".repeat(32)));
  frame.run(wrapPageScript(TOKEN, "ipc", "globalThis.__second = send;", "b".repeat(32)));
  frame.run(`globalThis.__out = []; __first("blocker", "x").then((v) => __out.push(["first", v])); __second("blocker", "y").then((v) => __out.push(["second", v]));`);
  assert.deepEqual(frame.requests.map((r) => [r.json.ch, r.json.id]), [["a".repeat(32), 1], ["b".repeat(32), 1]]);
  frame.answer(frame.requests[1], { result: 2 });
  frame.answer(frame.requests[0], { result: 1 });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), '[["second",2],["first",1]]');
});

// A frame whose "sf-page" handler takes `budget` texts and then refuses each with
// POSTED_BUSY (as the extension pages' relay does) until the test gives it more: globalThis.__budget.
function busyFrame(budget) {
  const frame = new Frame({ handlers: ["sf-page"] });
  frame.run(`
    globalThis.__budget = ${budget};
    const handler = window.webkit.messageHandlers["sf-page"];
    const post = handler.postMessage;
    handler.postMessage = function (text) {
      if (text.includes("longerThanTheBridgeTakes")) throw new Error("sf-posted:too-long");
      if (__budget <= 0) throw new Error("sf-posted:busy");
      __budget--;
      return post.call(this, text);
    };
  `);
  frame.run(wrapPageScript(TOKEN, "handler:sf-page", EXPOSE));
  return frame;
}

test("transport: a burst the bridge refuses as busy waits and goes on in order; every request settles", async () => {
  const frame = busyFrame(3);
  frame.run(`
    globalThis.__out = [];
    for (let i = 1; i <= 8; i++) __rt.send("ext:abc", "get", { i }).then((v) => __out.push(v), (e) => __out.push("error " + e.message));
  `);
  assert.deepEqual(frame.requests.map((r) => r.json.i), [1, 2, 3]);
  // Refused again while the bound holds: nothing is lost, nothing overtakes.
  await frame.advance(200);
  assert.deepEqual(frame.requests.map((r) => r.json.i), [1, 2, 3]);
  // A request made meanwhile waits behind those made before it.
  frame.run(`__rt.send("ext:abc", "get", { i: 9 }).then((v) => __out.push(v));`);
  frame.run("__budget = 100");
  await frame.advance(60);
  assert.deepEqual(frame.requests.map((r) => r.json.i), [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  for (const request of frame.requests) frame.answer(request, { result: request.json.i });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), "[1,2,3,4,5,6,7,8,9]");
});

test("transport: a text the browser holds back as busy is posted again before later ones; one too long fails", async () => {
  const frame = busyFrame(100);
  frame.run(`
    globalThis.__out = [];
    for (const op of ["a", "b", "c", "d"]) __rt.send("ext:abc", op).then((v) => __out.push([op, v]), (e) => __out.push([op + "!", e.message]));
  `);
  const [a, b, c, d] = frame.requests;
  frame.answerText(c, "sf-posted:busy");
  frame.answerText(b, "sf-posted:busy");
  frame.answerText(d, "sf-posted:too-long");
  frame.answer(a, { result: 1 });
  await frame.settle();
  frame.run(`__rt.send("ext:abc", "e").then((v) => __out.push(["e", v]));`);
  assert.deepEqual(frame.requests.slice(4).map((r) => r.json.op), []);
  await frame.advance(60);
  assert.deepEqual(frame.requests.slice(4).map((r) => r.json.op), ["b", "c", "e"]);
  for (const request of frame.requests.slice(4)) frame.answer(request, { result: request.json.op });
  await frame.settle();
  assert.deepEqual(
    JSON.parse(frame.run("JSON.stringify(__out)")).sort(),
    [["a", 1], ["b", "b"], ["c", "c"], ["d!", "Message length exceeded maximum allowed length."], ["e", "e"]]
  );
  // Longer than the browser reads: refused here, nothing posted; and so when the bridge
  // itself refuses it.
  frame.run(`
    __out.length = 0;
    __rt.send("ext:abc", "set", { items: { big: "x".repeat(16777216) } }).catch((e) => __out.push(["big!", e.message]));
    __rt.send("ext:abc", "set", { items: { big: "longerThanTheBridgeTakes" } }).catch((e) => __out.push(["bridge!", e.message]));
    __rt.send("ext:abc", "f").then((v) => __out.push(["f", v]));
  `);
  await frame.settle();
  assert.deepEqual(frame.requests.slice(7).map((r) => r.json.op), ["f"]);
  frame.answer(frame.requests[7], { result: 1 });
  await frame.settle();
  assert.equal(
    frame.run("JSON.stringify(__out)"),
    JSON.stringify([["big!", "Message length exceeded maximum allowed length."], ["bridge!", "Message length exceeded maximum allowed length."], ["f", 1]])
  );
});

test("transport: a handler registered anew is looked up again when the one captured refuses", async () => {
  const frame = new Frame({ handlers: ["sf-page"] });
  frame.run(`
    const handlers = window.webkit.messageHandlers;
    const post = handlers["sf-page"].postMessage;
    globalThis.__old = handlers["sf-page"] = {
      postMessage(text) { if (this.dead) throw new Error("InvalidAccessError"); return post.call(this, text); },
    };
  `);
  frame.run(wrapPageScript(TOKEN, "handler:sf-page", EXPOSE));
  // The page went into the history cache and came back: the old handler is dead.
  frame.run(`
    __old.dead = true;
    window.webkit.messageHandlers["sf-page"] = { postMessage: __old.postMessage };
    globalThis.__out = [];
    __rt.send("ext:abc", "x").then((v) => __out.push(v));
  `);
  assert.equal(frame.requests.length, 1);
  frame.answer(frame.requests[0], { result: 7 });
  await frame.settle();
  assert.equal(frame.run("__out[0]"), 7);
});

// A content script that listens for storage changes, in the given frame.
function listeningScript(frame, owner, channel) {
  frame.run(
    wrapPageScript(
      TOKEN,
      "handler:sf-ext-abc",
      `const api = makeChrome({ owner: ${JSON.stringify(owner)}, origin: "sf-ext://abc", messages: {}, manifest: {} });
       globalThis.__seen = globalThis.__seen || [];
       api.storage.onChanged.addListener((changes, area) => __seen.push([${JSON.stringify(channel)}, area, changes]));
       api.runtime.onMessage.addListener((m) => { __seen.push([${JSON.stringify(channel)}, "message", m]); });`,
      channel
    )
  );
}

test("events: each frame keeps one events request per owner, and gets every event of its owner", async () => {
  for (const top of [true, false]) {
    const frame = new Frame({ handlers: ["sf-ext-abc"], top });
    listeningScript(frame, "ext:abc", "one");
    listeningScript(frame, "ext:abc", "two");
    await frame.settle();
    const polls = frame.pendingOf("events");
    assert.equal(polls.length, 1, "one request for the frame");
    assert.equal("after" in polls[0].json, false);
    // Whether the frame takes messages and connections.
    assert.equal(polls[0].json.top, top);
    frame.emit({ event: "storage", owner: "ext:abc", area: "local", changes: { a: { newValue: 1 } } });
    frame.emit({ event: "storage", owner: "ext:other", area: "local", changes: {} });
    await frame.settle();
    // The next request was posted with the sequence number of the last event.
    const next = frame.pendingOf("events");
    assert.equal(next.length, 1);
    assert.equal(next[0].json.after, 1);
    frame.emit({ event: "storage", owner: "ext:abc", area: "sync", changes: {} });
    await frame.settle();
    assert.deepEqual(
      frame.run("JSON.stringify(__seen)"),
      JSON.stringify([
        ["one", "local", { a: { newValue: 1 } }],
        ["two", "local", { a: { newValue: 1 } }],
        ["one", "sync", {}],
        ["two", "sync", {}],
      ])
    );
  }
});

test("events: only the top frame takes messages and connections", async () => {
  const frame = new Frame({ handlers: ["sf-ext-abc"], top: false });
  listeningScript(frame, "ext:abc", "sub");
  await frame.settle();
  frame.emit({ event: "message", owner: "ext:abc", payload: { ping: 1 }, sender: {}, rid: 4 });
  frame.emit({ event: "connect", owner: "ext:abc", port: 3, name: "n", sender: {} });
  await frame.settle();
  assert.equal(frame.run("__seen.length"), 0);
  assert.equal(frame.requestsFor("respond").length, 0);
  // The hello of a script in a sub-frame says so.
  assert.equal(frame.requestsFor("hello")[0].json.top, false);
});

test("events: an error answer ends the frame's events requests; an empty answer asks again a second later", async () => {
  const frame = new Frame({ handlers: ["sf-ext-abc"] });
  listeningScript(frame, "ext:abc", "one");
  await frame.settle();
  const [poll] = frame.pendingOf("events");
  frame.answer(poll, { result: { events: [], seq: 9 } });
  await frame.settle();
  assert.equal(frame.pendingOf("events").length, 0);
  await frame.advance(1000);
  const [again] = frame.pendingOf("events");
  assert.equal(again.json.after, 9);
  frame.answer(again, { error: "events is not supported" });
  await frame.advance(5000);
  assert.equal(frame.pendingOf("events").length, 0);
  assert.equal(frame.requestsFor("events").length, 2);
});

test("events: the legacy push through the reply hook reaches the listeners of the owner", async () => {
  const frame = new Frame({ ipc: true });
  frame.run(
    wrapPageScript(
      TOKEN,
      "ipc",
      `const api = makeChrome({ owner: "ext:abc", origin: "sf-ext://abc", messages: {}, manifest: {} });
       globalThis.__seen = [];
       api.storage.local.onChanged.addListener((changes) => __seen.push(changes));`
    )
  );
  frame.push({ event: "storage", owner: "ext:abc", area: "local", changes: { k: { oldValue: 1 } } });
  frame.push({ event: "storage", owner: "ext:xyz", area: "local", changes: { k: 2 } });
  assert.equal(frame.run("JSON.stringify(__seen)"), '[{"k":{"oldValue":1}}]');
});

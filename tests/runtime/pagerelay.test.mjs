// The extension pages' relay and console script (runtime/pagerelay.js): what an extension
// page's runtime and the console script hand the relay, and what of it reaches the
// browser's handlers, which live only in the relay's own world.

import { test } from "node:test";
import assert from "node:assert/strict";
import { EXPOSE, Frame, pageConsoleScript, wrapPageScript } from "./harness.mjs";

const SECRET = "0123456789abcdef0123456789abcdef";
const PAGE = "sf-ext://abcdefghijklmnopabcdefghijklmnop/page.html";

// A frame at `url` with the relay started first (as a document-start script of its world)
// and an extension page's runtime after it; __out collects what the requests settle with.
function pageFrame({ url = PAGE, limits, handlers, relayFirst = true, top = true, ancestors } = {}) {
  const frame = new Frame({ url, top, ancestors });
  let relay = null;
  if (relayFirst) relay = frame.startPageRelay({ limits, handlers });
  frame.run(wrapPageScript(SECRET, "page-relay", EXPOSE));
  if (!relayFirst) relay = frame.startPageRelay({ limits, handlers });
  frame.run(`
    globalThis.__out = [];
    globalThis.__ask = (op, fields) => __rt.send("ext:abc", op, fields).then((v) => __out.push([op, v]), (e) => __out.push([op + "!", e.message]));
  `);
  return { frame, relay };
}

const posted = (frame, handler = "sf-page") => frame.requests.filter((r) => r.handler === handler);

test("page relay: an extension page's requests reach sf-page in the relay's world and the replies come back, whichever starts first", async () => {
  for (const relayFirst of [true, false]) {
    const { frame } = pageFrame({ relayFirst });
    frame.run('__ask("tabs.query", { query: {} }); __ask("tabs.get", { tabId: 9 });');
    const [first, second] = posted(frame);
    assert.equal(first.json.t, SECRET, String(relayFirst));
    assert.equal(first.json.op, "tabs.query");
    assert.equal(second.json.op, "tabs.get");
    frame.answer(second, { error: "No tab with id: 9." });
    frame.answer(first, { result: [{ id: 1 }] });
    await frame.settle();
    assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([["tabs.get!", "No tab with id: 9."], ["tabs.query", [{ id: 1 }]]]));
    // Nothing is posted in the page's own world: it has no handler at all.
    assert.equal(frame.run("Object.keys(window.webkit.messageHandlers).length"), 0);
  }
});

test("page relay: it does nothing in a document that is not on sf-ext, so a runtime there posts nothing", async () => {
  for (const url of ["https://evil.example/frame.html", "about:blank", "blob:sf-ext://abcdefghijklmnopabcdefghijklmnop/1", "data:text/html,x"]) {
    const { frame } = pageFrame({ url });
    frame.run('__ask("tabs.query", {});');
    // A page script's own hello gets no answer either.
    frame.run(`
      globalThis.__ready = false;
      const element = document.createElement("x");
      element.addEventListener("sf-page-relay-ready", () => { __ready = true; });
      document.dispatchEvent(new MouseEvent("sf-page-relay-hello", { relatedTarget: element }));
    `);
    await frame.advance(2000);
    assert.equal(frame.requests.length, 0, url);
    assert.equal(frame.run("__ready"), false, url);
    assert.equal(frame.run("__out.length"), 0, url);
  }
});

// The scheme's server hands a page of the extension its runtime in any frame of the
// extension's views, also where a web page inside the view framed it on an address of its
// choosing: the relay there takes nothing, whatever the runtime or the page hands it, and
// the console script hands it nothing either.
test("page relay: an extension document with someone else's frame around it posts nothing; its own frames do", async () => {
  const ORIGIN = "sf-ext://abcdefghijklmnopabcdefghijklmnop";
  const cases = [
    { name: "framed by its own page", ancestors: [ORIGIN], posts: true },
    { name: "in an empty frame its own page made", ancestors: [ORIGIN, ORIGIN], posts: true },
    { name: "framed by a web page in its page", ancestors: ["http://127.0.0.1:8080", ORIGIN], posts: false },
    { name: "a web page further up", ancestors: [ORIGIN, "https://evil.test", ORIGIN], posts: false },
    { name: "in a data: or sandboxed frame", ancestors: ["null", ORIGIN], posts: false },
    { name: "framed by another extension's page", ancestors: ["sf-ext://ponmlkjihgfedcbaponmlkjihgfedcba"], posts: false },
    { name: "its origin in other letters", ancestors: [ORIGIN.toUpperCase()], posts: false },
  ];
  for (const c of cases) {
    for (const relayFirst of [true, false]) {
      const what = `${c.name}, relay ${relayFirst ? "first" : "second"}`;
      const { frame } = pageFrame({ url: `${PAGE}?from=web`, top: false, ancestors: c.ancestors, relayFirst });
      frame.run(pageConsoleScript());
      frame.run('__ask("storage.get", {}); console.error("seen");');
      // Nor does a page script's own hello get an answer.
      frame.run(`
        globalThis.__ready = false;
        const element = document.createElement("x");
        element.addEventListener("sf-page-relay-ready", () => { __ready = true; });
        document.dispatchEvent(new MouseEvent("sf-page-relay-hello", { relatedTarget: element }));
      `);
      await frame.advance(2000);
      assert.equal(posted(frame).length, c.posts ? 1 : 0, what);
      assert.equal(posted(frame, "sf-console").length, c.posts ? 1 : 0, what);
      assert.equal(frame.run("__ready"), c.posts, what);
    }
  }
  // Nor without the origins of the frames around it.
  const frame = new Frame({ url: PAGE, top: false });
  frame.run("delete location.ancestorOrigins;");
  frame.startPageRelay();
  frame.run(wrapPageScript(SECRET, "page-relay", EXPOSE));
  frame.run('__rt.send("ext:abc", "storage.get", {});');
  await frame.advance(2000);
  assert.equal(frame.requests.length, 0);
});

test("page relay: only texts of the bounded length leave, at a bounded rate per frame; the rest waits in order or fails", async () => {
  const { frame } = pageFrame({ limits: { maxText: 200, textsPerSecond: 3, unitsPerSecond: 400 } });
  frame.run(`
    for (let i = 0; i < 5; i++) __ask("n" + i, {});
    __ask("big", { text: "x".repeat(300) });
  `);
  assert.deepEqual(posted(frame).map((r) => r.json.op), ["n0", "n1", "n2"]);
  await frame.advance(999);
  assert.equal(posted(frame).length, 3);
  await frame.advance(100);
  assert.deepEqual(posted(frame).map((r) => r.json.op), ["n0", "n1", "n2", "n3", "n4"]);
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([["big!", "Message length exceeded maximum allowed length."]]));
  // Units count too: two requests of about 170 units pass, a third would pass 400 in that second.
  await frame.advance(1000);
  frame.run('__ask("a", { text: "y".repeat(60) }); __ask("b", { text: "y".repeat(60) }); __ask("c", { text: "y".repeat(60) });');
  assert.deepEqual(posted(frame).slice(5).map((r) => r.json.op), ["a", "b"]);
  await frame.advance(1100);
  assert.deepEqual(posted(frame).slice(5).map((r) => r.json.op), ["a", "b", "c"]);
  // A page that sets the clock back does not get a fresh second: the relay's clock is its own.
  await frame.advance(1100);
  frame.run("Date.now = () => 0;");
  frame.run('__ask("d", {}); __ask("e", {}); __ask("f", {}); __ask("g", {});');
  assert.deepEqual(posted(frame).slice(8).map((r) => r.json.op), ["d", "e", "f"]);
});

test("page relay: what the browser answers busy is posted again before later requests, and every request settles", async () => {
  const frame = new Frame({ url: PAGE, reply: () => undefined });
  frame.startPageRelay();
  frame.run(wrapPageScript(SECRET, "page-relay", EXPOSE));
  frame.run(`globalThis.__out = []; for (let i = 0; i < 4; i++) __rt.send("ext:abc", "op" + i, {}).then((v) => __out.push(v));`);
  for (const request of posted(frame).slice(0, 2)) frame.answerText(request, "sf-posted:busy");
  await frame.settle();
  frame.run('__rt.send("ext:abc", "later", {}).then((v) => __out.push(v));');
  // Held back with the refused ones, then posted after them.
  await frame.advance(60);
  await frame.advance(60);
  assert.deepEqual(posted(frame).map((r) => r.json.op), ["op0", "op1", "op2", "op3", "op0", "op1", "later"]);
  for (const request of posted(frame)) if (!request.answered) frame.answer(request, { result: request.json.op });
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out.slice().sort())"), JSON.stringify(["later", "op0", "op1", "op2", "op3"]));
});

test("page relay: without its handler (a tab before the page commits) a request fails with 'no bridge'", async () => {
  const { frame } = pageFrame({ handlers: false });
  frame.run('__ask("tabs.query", {});');
  await frame.settle();
  assert.equal(frame.run("JSON.stringify(__out)"), JSON.stringify([["tabs.query!", "no bridge"]]));
});

test("page console: an extension document's errors go to sf-console through the relay, cut and bounded", async () => {
  const frame = new Frame({ url: PAGE });
  // The console script starts first here: its early lines wait for the relay.
  frame.run(pageConsoleScript(50, 3));
  frame.run('console.error("before the relay", 1);');
  frame.startPageRelay({ limits: { lines: 4, lineUnits: 20 } });
  frame.run('console.error("x".repeat(500)); window.__fire("unhandledrejection");');
  for (let i = 0; i < 10; i++) frame.run(`console.error("line ${i}");`);
  const lines = posted(frame, "sf-console").map((r) => r.text);
  assert.equal(lines.length, 5);
  assert.equal(lines[0], "console.error: befor");
  assert.equal(lines[1], "console.error: xxxxx");
  assert.equal(lines[2], "unhandled rejection:");
  assert.ok(lines.every((line) => line.length <= 20));
  assert.equal(posted(frame).length, 0);
  // The page's console still writes.
  assert.equal(frame.errors().length, 12);
  // Outside an extension document the script does nothing.
  const web = new Frame({ url: "https://evil.example/" });
  web.run(pageConsoleScript());
  web.startPageRelay();
  web.run('console.error("x");');
  assert.equal(web.requests.length, 0);
});

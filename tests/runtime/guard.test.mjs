// The guard over the message handlers of a page's own world (runtime/guard.js): what a frame
// may post there before anything of it reaches the browser.

import { test } from "node:test";
import assert from "node:assert/strict";
import { Frame, guardScript } from "./harness.mjs";

// A frame with WebKit's handler class, the guard in force (at most 100 units a text, 3 texts
// and 250 units a second), and one handler whose posts are recorded in __posted.
function guardedFrame() {
  const frame = new Frame({});
  frame.run(`
    globalThis.__posted = [];
    globalThis.UserMessageHandler = class UserMessageHandler {
      postMessage(message) { __posted.push(message); return Promise.resolve(); }
    };
    globalThis.__handler = new UserMessageHandler();
  `);
  frame.run(guardScript(100, 3, 250));
  return frame;
}

// What posting gives: "ok", or the name and message of what it threw.
function post(frame, expression) {
  return frame.run(`
    (() => { try { __handler.postMessage(${expression}); return "ok"; } catch (e) { return e.name + ": " + e.message; } })()
  `);
}

test("guard: only texts, none longer than the bound, leave the frame", () => {
  const frame = guardedFrame();
  assert.equal(post(frame, "{ a: 1 }"), "TypeError: only texts are posted");
  assert.equal(post(frame, "Array.from({ length: 1000 }, () => ({}))"), "TypeError: only texts are posted");
  assert.equal(post(frame, "new String('boxed')"), "TypeError: only texts are posted");
  assert.equal(post(frame, "'x'.repeat(101)"), "Error: sf-posted:too-long");
  assert.equal(post(frame, "'x'.repeat(100)"), "ok");
  assert.equal(frame.run("JSON.stringify(__posted.map((m) => m.length))"), "[100]");
});

test("guard: a frame posts a bounded number of texts and units a second, then is told to wait", async () => {
  const frame = guardedFrame();
  assert.deepEqual([1, 2, 3, 4].map(() => post(frame, "'a'")), ["ok", "ok", "ok", "Error: sf-posted:busy"]);
  await frame.advance(999);
  assert.equal(post(frame, "'a'"), "Error: sf-posted:busy");
  await frame.advance(1);
  assert.deepEqual([1, 2, 3].map(() => post(frame, "'y'.repeat(100)")), ["ok", "ok", "Error: sf-posted:busy"]);
  await frame.advance(1000);
  // A page that sets the clock back does not get a fresh second.
  frame.run("Date.now = () => 0;");
  assert.deepEqual([1, 2, 3, 4].map(() => post(frame, "'z'")), ["ok", "ok", "ok", "Error: sf-posted:busy"]);
  assert.equal(frame.run("__posted.length"), 8);
});

test("guard: the page can neither replace, remove nor get round the guarded postMessage", () => {
  const frame = guardedFrame();
  const proto = "UserMessageHandler.prototype";
  for (const attempt of [
    `${proto}.postMessage = function (m) { __posted.push("raw"); };`,
    `Object.defineProperty(${proto}, "postMessage", { value: () => 1 });`,
    `delete ${proto}.postMessage;`,
  ]) {
    try {
      frame.run(`"use strict"; ${attempt}`);
    } catch (e) {
      // Refused: as it should be.
    }
  }
  assert.equal(post(frame, "{ a: 1 }"), "TypeError: only texts are posted");
  assert.equal(frame.run("__posted.length"), 0);
});

// The regular expressions the bundle hands the runtime (the C++ side writes them; its test
// checks the same golden texts), evaluated by the runtime's re() and matches().

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Frame, wrapPageScript } from "./harness.mjs";

const golden = JSON.parse(
  fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "match_patterns_golden.json"), "utf8")
);

for (const c of golden) {
  test(`patterns: ${c.name}`, () => {
    const frame = new Frame({ ipc: true });
    frame.run(wrapPageScript("t", "ipc", `globalThis.__list = ${c.regex}; globalThis.__matches = matches;`));
    const list = frame.run("__list");
    assert.equal(list.length, c.patterns.length);
    const matches = (href) => frame.run(`__matches({ match: __list, exclude: [] }, ${JSON.stringify(href)})`);
    for (const href of c.matches) assert.equal(matches(href), true, `${href} should match`);
    for (const href of c.rejects) assert.equal(matches(href), false, `${href} should not match`);
    const warnings = frame.logs.filter((l) => l.level === "warn");
    assert.equal(warnings.length, c.badPatterns ?? 0);
    if (c.badPatterns) assert.equal(warnings[0].args[0], "[Sailing Fireflies] bad pattern");
  });
}

test("patterns: an exclude wins over a match", () => {
  const frame = new Frame({ ipc: true });
  frame.run(
    wrapPageScript(
      "t",
      "ipc",
      'globalThis.__m = (h) => matches({ match: [re("^https:", "")], exclude: [re("\\\\/private\\\\/", "")] }, h);'
    )
  );
  assert.equal(frame.run('__m("https://a.test/public/x")'), true);
  assert.equal(frame.run('__m("https://a.test/private/x")'), false);
  // A missing list matches nothing.
  assert.equal(frame.run('__m("http://a.test/")'), false);
});

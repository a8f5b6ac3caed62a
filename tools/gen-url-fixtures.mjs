#!/usr/bin/env node
// Generates tests/url/fixtures/urls.json, the conformance table of lib/url, from the
// reference implementation of the WHATWG URL Standard (the npm package whatwg-url, 17.x).
//
// Usage (development time only; the table is committed, the package is not):
//   mkdir -p /tmp/urlgen && (cd /tmp/urlgen && npm install whatwg-url@17)
//   node tools/gen-url-fixtures.mjs /tmp/urlgen/node_modules/whatwg-url tests/url/fixtures/urls.json
//
// The inputs are our own, built systematically below: every parser state, every ASCII
// byte and a set of non-ASCII code points in each component, IDNA, IPv4 and IPv6 forms,
// ports, dot segments, file hosts and drive letters, tab/LF/CR removal, relative
// references against a set of bases, bytes that are not UTF-8, long inputs, and a seeded
// pseudo-random mix of components. The output is deterministic.
//
// Table layout (JSON):
//   version       the whatwg-url version used
//   bases         base URL texts; each parses
//   urls          [input, base index or -1, href, username, password, host, port, path,
//                  query, fragment]; a refused input is [input, base, null]; host, port,
//                  query and fragment are null when absent
//   byte_urls     the same with the input as hexadecimal bytes (not UTF-8)
//   form_parse    [input, [[name, value], ...]]
//   form_serialize [[[name, value], ...], output]

import { createRequire } from "node:module";
import { writeFileSync } from "node:fs";
import path from "node:path";

if (process.argv.length < 4) {
  console.error("usage: gen-url-fixtures.mjs <path of the whatwg-url package> <output.json>");
  process.exit(2);
}
const pkgDir = path.resolve(process.argv[2]);
const require = createRequire(path.join(pkgDir, "package.json"));
const whatwg = require(pkgDir);
const version = require(path.join(pkgDir, "package.json")).version;
// The form encoding's own parser and serialiser (URLSearchParams adds its own handling of a
// leading "?").
const urlencoded = require(path.join(pkgDir, "lib", "urlencoded.js"));
if (!version.startsWith("17.")) {
  console.error(`whatwg-url ${version}: expected 17.x`);
  process.exit(1);
}

// ---------------------------------------------------------------------------------------
// Helpers

const cases = new Map(); // key: input + "\u0000" + base index -> true (deduplication)
const urls = [];
const byteUrls = [];
const bases = [];
const baseIndex = new Map();
const baseRecords = [];

function addBase(text) {
  if (baseIndex.has(text)) return baseIndex.get(text);
  const rec = whatwg.basicURLParse(text);
  if (rec === null) throw new Error(`base does not parse: ${text}`);
  const i = bases.length;
  bases.push(text);
  baseRecords.push(rec);
  baseIndex.set(text, i);
  return i;
}

function components(rec) {
  return [
    whatwg.serializeURL(rec),
    rec.username,
    rec.password,
    rec.host === null ? null : whatwg.serializeHost(rec.host),
    rec.port,
    whatwg.serializePath(rec),
    rec.query,
    rec.fragment,
  ];
}

function hasLoneSurrogate(s) {
  return /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/u.test(s) ||
    /\p{Cs}/u.test(s);
}

// One case: the input against the base text (or none).
function add(input, base = null) {
  if (hasLoneSurrogate(input)) throw new Error(`lone surrogate in ${JSON.stringify(input)}`);
  const b = base === null ? -1 : addBase(base);
  const key = `${input}\u0000${b}`;
  if (cases.has(key)) return;
  cases.set(key, true);
  const rec = whatwg.basicURLParse(input, { baseURL: b < 0 ? null : baseRecords[b] });
  urls.push(rec === null ? [input, b, null] : [input, b, ...components(rec)]);
}

// A case whose input is raw bytes (often not UTF-8); the reference sees them decoded with
// U+FFFD, as a browser's text decoder would.
const decoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });
function addBytes(bytes, base = null) {
  const b = base === null ? -1 : addBase(base);
  const hex = Buffer.from(bytes).toString("hex");
  const key = `bytes:${hex}\u0000${b}`;
  if (cases.has(key)) return;
  cases.set(key, true);
  const text = decoder.decode(Uint8Array.from(bytes));
  const rec = whatwg.basicURLParse(text, { baseURL: b < 0 ? null : baseRecords[b] });
  byteUrls.push(rec === null ? [hex, b, null] : [hex, b, ...components(rec)]);
}

function utf8(s) {
  return [...Buffer.from(s, "utf8")];
}

// A deterministic pseudo-random generator (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = rng(20240611);
const pick = (list) => list[Math.floor(random() * list.length)];

const ascii = [];
for (let c = 0; c < 0x80; ++c) ascii.push(String.fromCodePoint(c));

// Non-ASCII code points of every UTF-8 length and of the classes the parser treats
// differently (controls, non-characters, the BOM, line separators, private use).
const nonAscii = [
  0x80, 0x85, 0x9f, 0xa0, 0xad, 0xe9, 0xff, 0x100, 0x3a3, 0x7ff, 0x800, 0x2028, 0x202e, 0x200b,
  0x200d, 0x3000, 0xd7ff, 0xe000, 0xfdd0, 0xfeff, 0xfffd, 0xfffe, 0xffff, 0x10000, 0x1f600,
  0x1fffe, 0x10fffd, 0x10ffff,
].map((c) => String.fromCodePoint(c));

const specialSchemes = ["http", "https", "ws", "wss", "ftp", "file"];
const otherSchemes = ["sc", "foo", "about", "mailto", "javascript", "data", "blob", "sf-ext", "chrome-extension", "web+demo", "a.b-c+d", "git+ssh"];

// ---------------------------------------------------------------------------------------
// Scheme state and the states right after it

{
  const schemeTexts = [
    "http", "HTTP", "hTtPs", "Ws", "WSS", "fTp", "FILE", "h", "a1", "a+", "a-", "a.", "a+-.z9",
    "1a", "+a", "-a", ".a", "a_b", "a b", "a%62", "htt\u00e9", "\u00e9", "", "sc", "SC",
    "https0", "httpss", "htt", "fil", "files", "ws2", "ftps",
  ];
  const rests = [
    "", "/", "//", "///", "////", "\\", "\\\\", "/\\", "\\/", "//h", "///h", "/\\h", "\\\\h",
    "h", "h/p", "?q", "#f", "//h:1/p?q#f", "//@h", "//u@h/", "/p", "./p", "../p", "//h/p/../q",
    ":", "::", "//[::1]/", "c:/x", "//c:/x", "//c|/x", "// h/",
  ];
  for (const s of schemeTexts) {
    for (const r of rests) add(`${s}:${r}`);
  }
  for (const s of schemeTexts) add(s);
}

// ---------------------------------------------------------------------------------------
// Bases and relative references (no scheme, relative, relative slash, special relative or
// authority, path or authority, file states with a base)

const relBases = [
  "http://h/a/b/c?q#f",
  "http://u:p@h:81/a/b/c;p?q",
  "https://h/",
  "https://h",
  "http://h/a/",
  "http://h/a//b/",
  "ws://h/a/b",
  "ftp://h/a/b",
  "sc://h/a/b/c?q#f",
  "sc://h",
  "sc://h/",
  "sc:/a/b/c",
  "sc:/",
  "sc:/.//a/b",
  "sc://u:p@h:1/a?q",
  "sc://[::1]/a",
  "mailto:someone@example.com",
  "about:blank",
  "about:blank?q#f",
  "data:text/plain,x",
  "file:///C:/a/b",
  "file:///c|/a/b",
  "file:///C:",
  "file:///C:/",
  "file:///tmp/a/b?q#f",
  "file://host/share/a",
  "file://host/C:/a",
  "file:///",
  "file:///a",
  "sf-ext://abcdefghijklmnopabcdefghijklmnop/popup/index.html",
];
const references = [
  "", " ", ".", "..", "./", "../", "g", "./g", "g/", "/g", "//g", "///g", "?y", "g?y", "#s", "g#s",
  "g?y#s", ";x", "g;x", "g;x?y#s", "../g", "../..", "../../", "../../g", "../../../g", "../../../../g",
  "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y",
  "g;x=1/../y", "g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x", "%2e", "%2E%2e", ".%2e/g", "%2e./g",
  "%2e%2e/g", "%2e/g", "%2f", "a%2f..", "\\g", "\\\\g", "\\\\g\\h", "/\\g", "\\/g", "..\\g", ".\\g",
  "g\\h\\..\\i", "http:g", "http:/g", "http://g", "http:\\\\g", "http:", "https:g", "https:/g",
  "ws:g", "ftp:g", "sc:g", "sc:/g", "sc://g", "SC:g", "file:g", "file:/g", "file://g/h", "file:",
  "file:?q", "file:#f", "file:..", "file:c:/x", "file:/c:/x", "file:c|/x", "file://c:/x",
  "file:///c:/x/../..", "c:/x", "C|/x", "c:", "c:x", "/c:/x", "/c|/x", "//c:/x", "///c:/x",
  "\\\\server\\share\\x", "\\c:\\x", "c:\\x", "?", "#", "?#", "//h:99/x", "//@h", "//u@h",
  "//[1::2]:3/x", "mailto:x", "javascript:void(0)", "about:blank", "blob:http://h/x",
  "//h/./x/../y", "/./.", "/../..", "/..//g", "//", "///", "g//h", "..//g", "a/b/../../..", "..?q",
  "..#f", ".?q", ".#f", "g?", "g#", "\t/g\n", " /g ", "/g%20h", "/\u00e9", "?\u00e9", "#\u00e9",
  "g?a'b", "g#a`b", "/a`{}b",
];
for (const b of relBases) {
  add(b);
  for (const r of references) add(r, b);
}

// ---------------------------------------------------------------------------------------
// Authority: userinfo, host and port (authority, host and port states)

{
  const userinfos = [
    "", "@", "u@", "u:@", ":@", ":p@", "u:p@", "u:p:q@", "u@v@", "u:p@v:q@", "@@", "u@@",
    "%75:%70@", "U:P@", "u%@", "u%4@", "u p@", "\u00e9:\u00e9@", "a/b@", "a?b@", "a#b@",
    "a\\b@",
  ];
  for (const scheme of ["http", "sc", "file"]) {
    for (const ui of userinfos) {
      add(`${scheme}://${ui}h/`);
      add(`${scheme}://${ui}h:1/`);
      add(`${scheme}://${ui}/`);
      add(`${scheme}://${ui}:1/`);
      add(`${scheme}://${ui}`);
    }
  }
  // Every ASCII byte and the non-ASCII samples in the username, the password and around
  // the '@'.
  for (const c of [...ascii, ...nonAscii]) {
    for (const scheme of ["http", "sc"]) {
      add(`${scheme}://a${c}b@h/`);
      add(`${scheme}://u:a${c}b@h/`);
    }
  }
}

// Ports.
{
  const ports = [
    "", "0", "1", "80", "080", "0080", "00000000000000000000080", "443", "21", "8080", "65535",
    "65536", "99999", "100000", "4294967376", "-1", "+1", "1a", "a", " 1", "1 ", "1.0", "0x50",
    ":", "80:", "１", "1/", "1?", "1#", "1\\",
  ];
  for (const scheme of [...specialSchemes.filter((s) => s !== "file"), "sc", "file"]) {
    for (const p of ports) {
      add(`${scheme}://h:${p}/x`);
      add(`${scheme}://h:${p}`);
    }
    add(`${scheme}://[::1]:${80}/`);
    add(`${scheme}://u:p@h:21`);
  }
}

// ---------------------------------------------------------------------------------------
// Hosts: every ASCII byte, percent-encoded bytes, IDNA, IPv4 and IPv6

for (const c of [...ascii, ...nonAscii]) {
  for (const scheme of ["http", "sc", "file"]) {
    add(`${scheme}://a${c}b/`);
    add(`${scheme}://${c}/`);
  }
  const hex = Buffer.from(c, "utf8").toString("hex").toUpperCase().replace(/(..)/g, "%$1");
  add(`http://a${hex}b/`);
  add(`sc://a${hex}b/`);
  add(`http://a${hex.toLowerCase()}b/`);
}
for (const h of ["%", "%2", "%zz", "%25", "%2e", "%2E%2E", "a%2Eb", "%00", "%7F", "%C3", "%C3%A4",
  "%C3%84", "%E2%98%83", "%F0%9F%98%80", "%FF", "%ED%A0%80", "%EF%BF%BF", "%30x7f.1",
  "%5B::1%5D", "[%3A%3A1]", "%2F", "%40", "%3A"]) {
  add(`http://${h}/`);
  add(`sc://${h}/`);
  add(`file://${h}/`);
}

// IDNA (UTS #46 with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength false).
{
  const domains = [
    "example.com", "EXAMPLE.COM", "ExAmPlE.cOm", "b\u00fccher.de", "B\u00dcCHER.DE", "fa\u00df.de",
    "FASS.de", "\u1e9e.de", "\u03c2.gr", "\u03a3.gr", "\u03c3.gr", "xn--nxasmq6b.com",
    "\u0431\u0443\u043a\u0432\u044b.\u0440\u0444", "\u4f8b\u3048.\u30c6\u30b9\u30c8",
    "\u4e2d\u6587.\u4e2d\u56fd", "\ud55c\uad6d.kr", "\u0e44\u0e17\u0e22.th", "\u0928\u092e\u0938\u094d\u0924\u0947.in",
    "\u0645\u062b\u0627\u0644.\u0625\u062e\u062a\u0628\u0627\u0631", "\u05d3\u05d5\u05d2\u05de\u05d4.\u05d8\u05e2\u05e1\u05d8",
    "\u0627\u0031.com", "\u0031\u0627.com", "a\u0627.com", "\u0627a.com", "\u05d0\u0031\u05d1.com",
    "\u0627\u0661\u0031.com", "a.\u05d0", "\u05d0.a", "\u05d0-.com", "-\u05d0.com",
    "a\u200cb.com", "a\u200db.com", "\u0915\u094d\u200d\u0937.in", "\u0915\u094d\u200c\u0937.in",
    "\u0628\u200c\u0628.com", "\u200c.com", "\u200d.com", "a\u00adb.com", "\u00ad.com", "\u00ad",
    "a\u034fb.com", "a\u180bb.com", "a\ufe00b.com", "a\u200bb.com", "a\u2060b.com", "\ufeffa.com",
    "\uff21\uff22\uff23.com", "\uff41.com", "a\u3002b", "a\uff0eb", "a\uff61b", "a\u3002", "\u3002",
    "a\u3002\u3002b", "\u2474.com", "\u2260.com", "\u226e.com", "\u226f.com", "\u2160.com", "\u2122.com",
    "\u00bd.com", "\u2075.com", "\u00aa.com", "\u01c4.com", "\u0130.com", "\u0131.com", "\u212a.com",
    "\u2126.com", "\u00c5.com", "A\u030a.com", "a\u030a.com", "\u0301a.com", "\u0301.com",
    "\u0e48.com", "\u1100\u1161.com", "\uac00.com", "\u1f600.com", "\u{1f600}.com", "\u{1f468}\u200d\u{1f469}.com",
    "\u2764.com", "\u2764\ufe0f.com", "\u00e9.com", "e\u0301.com", "\u{10000}.com", "\u{20000}.com",
    "\u{e0001}.com", "\u{e0100}.com", "\u{f0000}.com", "\u{10fffd}.com", "\ue000.com", "\ufdd0.com",
    "\ufffd.com", "\ufffe.com", "\uffff.com", "\u0080.com", "\u0085.com", "\u009f.com", "\u00a0.com",
    "a\u00a0b.com", "\u2000.com", "\u3000.com", "\u2028.com", "\u202e.com", "\u0378.com", "\u0600.com",
    "\u061c.com", "\u06dd.com", "\u070f.com", "\u08e2.com", "\u180e.com", "\u200e.com", "\u200f.com",
    "\u2061.com", "\u2064.com", "\u206a.com", "\ufff9.com", "\u{1d173}.com", "\u{1bca0}.com",
    "\u0340.com", "\u0343.com", "\u0344.com", "\u0374.com", "\u037e.com", "\u0387.com", "\u1fbe.com",
    "\u2024.com", "\u2025.com", "\u2026.com", "\ufe52.com", "\ufe63.com", "\uff0e.com",
    "\u2488.com", "\u2489.com", "\u24b6.com", "\u3251.com", "\u33a1.com", "\ufb00.com", "\ufb01.com",
    "\ufdfa.com", "\ufdfb.com", "\u{1f100}.com", "\u{1f101}.com", "\u{1f110}.com", "\u{1f190}.com",
    "xn--bcher-kva.de", "XN--BCHER-KVA.de", "xn--", "xn--.com", "xn--a.com", "xn--zz.com",
    "xn--ls8h.com", "xn--ls8h", "xn--1ch.com", "xn--a-ecp.ru", "xn--0.com", "xn--bcher-kva",
    "\u00e4.xn--", "\u00e4.xn--a", "\u00e4.xn--zz", "\u00e4.xn--bcher-kva.de", "\u00e4.XN--BCHER-KVA.de",
    "\u00e4.xn--xn--a", "\u00e4.xn--ls8h", "\u00e4.xn---", "\u00e4.xn--1ch", "\u00e4.xn--ab-",
    "\u00e4.xn--55qx5d", "\u00e4.xn--mgbh0fb", "\u00e4.xn--4dbrk0ce", "\u00e4.xn--55qx5d-",
    "\u00e4.xn--abc-", "\u00e4.xn--a-.com", "\u00e4.xn--tda", "\u00e4.xn--a-ufa", "\u00e4.xn--9a",
    "\u00e4.-a", "\u00e4.a-", "\u00e4.ab--c", "\u00e4.-", "\u00e4.--", "-\u00e4", "\u00e4-", "\u00e4--a",
    "ab--\u00e4", "\u00e4..b", "\u00e4.", "\u00e4..", ".\u00e4", "\u00e4.com.", "\u00e4" + ".a".repeat(70),
    "\u00e4" + "a".repeat(70) + ".com", "\u00e4" + "a".repeat(300), "a".repeat(64) + ".com",
    "a".repeat(300), "\u00e4.1", "\u00e4.0x1", "\u00e4.09", "\u00e4.1.2.3", "\uff11\uff12\uff17.0.0.1",
    "\uff10\uff58\uff17\uff46.1", "1\u30020\u30020\u30021", "\u0661.com", "\u0661", "a.\u0661",
    "\u00e4_b.com", "\u00e4*b.com", "\u00e4 b.com", "\u00e4<b.com", "\u00e4%b.com", "\u00e4/b.com",
    "\u00e4\u0000b.com", "\u00e4\u007fb.com", "\u00e4\u001fb.com", "\u2100.com", "\u2101.com",
    "\u2488", "\ufe5f.com", "\ufe6b.com", "\uff03.com", "\uff05.com", "\uff0f.com", "\uff1a.com",
    "\uff1c.com", "\uff1f.com", "\uff20.com", "\uff3b.com", "\uff3c.com", "\uff3e.com", "\uff5c.com",
    "\u2474\u00e4", "\u00e4\u3002\u00e4", "a\u2024b", "\u0669\u0661.com",
  ];
  for (const d of domains) {
    add(`http://${d}/`);
    add(`https://${d}:8080/p`);
    add(`file://${d}/p`);
    add(`sc://${d}/`);
  }
}

// IPv4 in every number form, and the "ends in a number" rule.
{
  const hosts = [
    "1.2.3.4", "255.255.255.255", "256.255.255.255", "1.2.3.256", "0.0.0.0", "0", "1", "4294967295",
    "4294967296", "0xffffffff", "0x100000000", "0xFFFFFFFF", "037777777777", "040000000000",
    "0x7f.1", "0x7f.0.0.1", "0177.0.0.1", "0177.1", "127.1", "127.0.1", "127.65535", "127.65536",
    "1.16777215", "1.16777216", "1.2.65535", "1.2.65536", "1.2.3.4.", "1.2.3.4..", "1.2.3.4.5",
    "1.2.3.4.5.", ".1.2.3.4", "1..2.3", "1.2..3", "0x", "0X", "0x.0x.0x.0x", "0x0x", "00", "000",
    "08", "09", "0x1g", "0xg", "1.2.3.08", "1.2.3.09", "1.2.3.0x", "1.2.3.0xg", "1.2.3.a",
    "a.1.2.3", "1.2.3.4a", "a.1", "a.0x1", "a.0X1", "a.09", "a.0x", "a.1.", "a.1..", "1.a", "0x.a",
    "a.b.c.0x", "foo.0x1", "foo.09", "foo.0", "foo.00", "foo.1e1", "a.1_", "1.2.3.4 ", "%31.2.3.4",
    "%31%2e2%2e3%2e4", "1.2.3.%34", "\uff11.2.3.4", "1.2.3.\uff14", "99999999999999999999",
    "0x" + "f".repeat(30), "0" + "7".repeat(30), "1." + "9".repeat(30), "1.2.3." + "0".repeat(40) + "1",
    "0000000000000000000000000000000000000000000000001.2.3.4", "0x0000000000000000000000000001.2.3.4",
    "1.0x1.01.1", "1.2.3.00", "1.2.3.0", "0.0.0.0.", "1.2.3", "1.2", "1.2.", "255.16777215",
    "256.1", "1.256.1", "1.1.256", "1.1.1.256", "4.3.2.1.", "999999999.1", "1.999999999",
    "0..0", "0...0", "..", ".", "0.", ".0", "1.2.3.4/", "-1.2.3.4", "1.-2.3.4", "+1.2.3.4",
  ];
  for (const h of hosts) {
    add(`http://${h}/`);
    add(`file://${h}/`);
    add(`sc://${h}/`);
    add(`ws://${h}:1`);
  }
}

// IPv6.
{
  const hosts = [
    "::", "::1", "1::", "1::1", "0:0:0:0:0:0:0:0", "0:0:0:0:0:0:0:1", "1:2:3:4:5:6:7:8",
    "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7::", "::1:2:3:4:5:6:7", "1::2::3", ":::",
    ":1", "1:", ":1::", "1::2:", "::ffff:1.2.3.4", "::ffff:192.168.0.1", "::1.2.3.4", "1.2.3.4",
    "::1.2.3", "::1.2.3.4.5", "::1.2.3.256", "::1.2.3.04", "::1.2.3.0", "::01.2.3.4", "::0.0.0.0",
    "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:1.2.3.4", "::ffff:1.2.3.4:1",
    "::ffff:.1.2.3", "::ffff:1..2.3", "::ffff:1.2.3.", "::ffff:1.2.3.4.", "::ffff:0x1.2.3.4",
    "::ffff:a.b.c.d", "::ffff:1.2.3.4a", "::1.", "::.1", "ABCD::EF", "abcd::ef", "00001::",
    "0001::", "001::", "01::", "12345::", "1:0:0:2:0:0:0:3", "1:0:0:2:0:0:3:4", "0:0:1:0:0:1:0:0",
    "1:0:1:0:1:0:1:0", "0:1:0:1:0:1:0:1", "1:0:0:0:1:0:0:0", "0:0:0:1:0:0:0:0", "1::0:0",
    "fe80::1%25eth0", "fe80::1%eth0", "[::1]", "::1]", "[::1", "", " ::1", "::1 ", ":: 1", "::g",
    "::1:", "1:::2", "::%31", "::\uff11", "1:2:3:4:5:6:7:8:", "::1:2:3:4:5:6:7:8", "0::0:0:0:0:0:0:0",
    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::ffff:255.255.255.255", "2001:db8::ff00:42:8329",
    "2001:0db8:0000:0000:0000:ff00:0042:8329", "::1:0:0:0", "1:0::", "0:0::1:0:0", "0:0:0:0:1::",
  ];
  for (const h of hosts) {
    add(`http://[${h}]/`);
    add(`sc://[${h}]/`);
    add(`file://[${h}]/`);
    add(`http://[${h}]:8080/`);
  }
  add("http://[::1]x/");
  add("http://x[::1]/");
  add("http://[::1]]/");
  add("http://[[::1]/");
  add("http://[::1]:/");
  add("sc://[::1]x/");
  add("http://[::1]:80a/");
  add("http://u@[::1]:81/");
}

// ---------------------------------------------------------------------------------------
// Paths, queries, fragments and opaque paths: every ASCII byte and the non-ASCII samples

for (const c of [...ascii, ...nonAscii]) {
  for (const prefix of ["http://h/", "sc://h/", "sc:/", "file:///", "sc:"]) {
    add(`${prefix}a${c}b`);
    add(`${prefix}a${c}b?c${c}d#e${c}f`);
  }
  add(`http://h/?${c}`);
  add(`sc://h/?${c}`);
  add(`http://h/#${c}`);
  add(`sc:#${c}`);
  add(`sc:${c}`);
  add(`sc:a${c}`);
  add(`sc:a${c}?b`);
  add(`sc:a${c}#b`);
  add(`${c}`, "http://h/a/b");
  add(`a${c}`, "http://h/a/b");
  add(`?${c}`, "sc://h/a");
  add(`#${c}`, "sc:opaque");
}

// Spaces next to '?' and '#' in opaque paths (their serialisation must read back the same).
for (const p of ["a ", "a  ", "a b ", " ", "a \t", "a %20"]) {
  for (const t of ["?q", "#f", "?q#f", "", "x"]) add(`sc:${p}${t}`);
}

// Dot segments: every combination of up to three segments, for special, non-special,
// host-less and file URLs.
{
  const segs = ["", ".", "..", "%2e", "%2E", ".%2e", "%2e.", "%2e%2E", "a", "...", ".a", "a.", "c:", "c|"];
  const prefixes = ["http://h", "sc://h", "sc:", "file://", "file://h"];
  for (const p of prefixes) {
    for (const a of segs) {
      for (const b of segs) {
        add(`${p}/${a}/${b}`);
        for (const c of ["", "..", "x"]) add(`${p}/${a}/${b}/${c}`);
      }
      add(`${p}/${a}`);
      add(`${p}/${a}?q`);
      add(`${p}/${a}#f`);
      add(`${p}/x/${a}?q`);
      add(`${p}\\${a}\\x`);
    }
  }
}

// ---------------------------------------------------------------------------------------
// file: hosts and Windows drive letters

{
  const forms = [
    "file:", "file:/", "file://", "file:///", "file:////", "file://///", "file:\\", "file:\\\\",
    "file:\\\\\\", "file:/\\", "file:\\/", "FILE://", "file:?q", "file:#f", "file:c:", "file:c:/",
    "file:c:\\", "file:c|", "file:/c:", "file:/c|", "file://c:", "file://c|", "file:///c:",
    "file:///c|", "file:////c:", "file:c:/..", "file:///c:/..", "file:///c:/../..", "file:///c:/../x",
    "file:///c:/x/..", "file:///c:/x/../..", "file:///c:/x/../../y", "file:///c:/.", "file:///c:/./..",
    "file:///c:x", "file:///cc:/x", "file:///c::/x", "file:///1:/x", "file:///c:%2f", "file:///c%3a/x",
    "file:///c%7c/x", "file://localhost", "file://localhost/", "file://LOCALHOST/x", "file://localhost:/",
    "file://localhost./x", "file://localhost%2e/x", "file://local%68ost/x", "file://host", "file://host/",
    "file://host/x", "file://host:80/x", "file://u@host/x", "file://u:p@host/x", "file://host?q",
    "file://host#f", "file://1.2.3.4/x", "file://0x7f.1/x", "file://[::1]/x", "file://ho st/x",
    "file://h%20st/x", "file://%41/x", "file://\u00e4/x", "file://xn--a/x", "file://c:/x",
    "file://c|/x", "file://C:/x", "file://c:x/x", "file://c/x", "file://cc:/x", "file://c%3a/x",
    "file://host/c:/x", "file://host/c|/x", "file://host/c:/..", "file://host/c:/../..",
    "file:///c:/x/y/../../../..", "file:..", "file:.", "file:a/b/../c", "file:/a/b/../c",
    "file:\\a\\b\\..\\c", "file://h\\a", "file:///\\a", "file:.//p", "file:.//", "file:/.//p",
    "file://./p", "file://../p", "file://%2e/p", "file:///a/.//p", "file:///C:/Program Files/a b.txt",
    "file:///tmp/a%20b", "file:///tmp/%", "file:///tmp/\u00e9", "file:///tmp/a?b#c",
  ];
  for (const f of forms) {
    add(f);
    add(f, "file:///C:/base/dir/");
    add(f, "file://host/base");
    add(f, "http://h/base");
  }
}

// ---------------------------------------------------------------------------------------
// Tab, LF and CR anywhere, and leading/trailing C0 controls and spaces

{
  const samples = ["http://h:8080/a/b?c#d", "sc://u:p@h/x", "file:///c:/x", "sc:opaque?q#f", "../g?q"];
  for (const s of samples) {
    const base = s.startsWith("..") ? "http://h/a/b" : null;
    for (let i = 0; i <= s.length; ++i) {
      for (const ws of ["\t", "\n", "\r", "\t\n\r"]) add(s.slice(0, i) + ws + s.slice(i), base);
    }
  }
  const edges = ["\u0000", "\u0001", "\u001f", " ", "\t", "\n", "\u000b", "\u000c", "\r", "\u007f",
    "\u00a0", "\u3000", "\u0000 \u001f", "\ufeff"];
  for (const e of edges) {
    add(`${e}http://h/${e}`);
    add(`${e}http://h/`);
    add(`http://h/${e}`);
    add(`http://h/?${e}`);
    add(`http://h/#${e}`);
    add(`${e}sc:x${e}`);
    add(`${e}`);
    add(`${e}`, "http://h/a");
    add(`${e}?q${e}`, "http://h/a");
  }
  add("");
  add("", "http://h/a?q#f");
  add("", "sc:opaque?q#f");
}

// ---------------------------------------------------------------------------------------
// Long inputs

add(`http://h/${"a".repeat(10000)}`);
add(`http://h/${"a/".repeat(3000)}`);
add(`http://h/${"../".repeat(3000)}x`);
add(`http://h/${"%2e%2e/".repeat(1000)}x`);
add(`http://h/${"\u00e9".repeat(3000)}`);
add(`http://h/?${"q=1&".repeat(2000)}`);
add(`http://h/#${"\u{1f600}".repeat(1000)}`);
add(`http://${"a".repeat(5000)}.com/`);
add(`http://${"a.".repeat(2000)}com/`);
add(`http://${"\u00e4".repeat(2000)}.com/`);
add(`http://${"\u00e4.".repeat(500)}com/`);
add(`http://${"\u00e4".repeat(1001)}.com/`);
add(`http://a${"\u00e4".repeat(1500)}b.${"\u00f6".repeat(1200)}/`);
add(`http://${"\u00e4".repeat(1000)}\u{20000}.com/`);
add(`http://${"\u00e4".repeat(20000)}\u{20000}/`);
add(`http://\u00e4.xn--${"a".repeat(1500)}-${"9".repeat(3)}/`);
add(`http://\u00e4.${whatwg.basicURLParse(`http://${"\u00e9".repeat(1500)}/`).host}/`);
add(`http://h:${"0".repeat(5000)}8080/`);
add(`http://h:${"0".repeat(5000)}/`);
add(`http://${"0".repeat(5000)}1.2.3.4/`);
add(`http://0x${"0".repeat(5000)}7f.1/`);
add(`http://[${"0:".repeat(1000)}1]/`);
add(`http://${"u".repeat(5000)}:${"p".repeat(5000)}@h/`);
add(`sc:${"x ".repeat(3000)}?`);
add(`${"a".repeat(3000)}:b`);
add(`${"a".repeat(3000)}`, "sc://h/");
add(`file:///${"c:/".repeat(1000)}`);
add(`${"\t".repeat(3000)}http://h/${"\n".repeat(3000)}`);
add(`${" ".repeat(3000)}http://h/${" ".repeat(3000)}`);

// ---------------------------------------------------------------------------------------
// Bytes that are not UTF-8, in every component

{
  const bad = [
    [0x80], [0xbf], [0xc0, 0x80], [0xc1, 0xbf], [0xc2], [0xc2, 0x41], [0xe0, 0x80, 0x80],
    [0xe0, 0xa0], [0xed, 0xa0, 0x80], [0xed, 0xbf, 0xbf], [0xef, 0xbf], [0xf0, 0x80, 0x80, 0x80],
    [0xf0, 0x90, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xf5], [0xfe], [0xff], [0xff, 0xfe],
    [0xc3, 0xa9, 0xff], [0xe2, 0x82], [0xf0, 0x9f, 0x98],
  ];
  for (const b of bad) {
    for (const [pre, post, base] of [
      ["http://h/", "", null], ["http://h/?", "", null], ["http://h/#", "", null], ["http://", ".com/", null],
      ["sc://", "/", null], ["sc:", "", null], ["http://u", "@h/", null], ["", "", "http://h/a/"],
      ["", ":x", null], ["file:///", "", null], ["http://a", "b.com/", null],
    ]) {
      addBytes([...utf8(pre), ...b, ...utf8(post)], base);
    }
  }
}

// ---------------------------------------------------------------------------------------
// A seeded mix of components, to reach combinations the tables above do not list

{
  const schemes = ["http:", "HTTPS:", "ws:", "ftp:", "file:", "sc:", "about:", "mailto:", "", "x+y:", "sf-ext:"];
  const slashes = ["", "/", "//", "///", "\\\\", "/\\", "//\\"];
  const userinfo = ["", "u@", "u:p@", ":@", "%40@", "\u00e9@", "a:b:c@", "@"];
  const hostnames = ["h", "H.Example", "127.1", "0x7f.0.0.1", "[::1]", "[1:2::3]", "\u00e9x.com",
    "xn--nxasmq6b", "", "%41", "a_b", "localhost", "c:", "1.2.3.4.5", "a b", "\uff21"];
  const ports = ["", ":", ":80", ":443", ":0", ":65535", ":65536", ":x"];
  const paths = ["", "/", "/a", "/a/b/", "/./a/../b", "/%2e%2E/", "/c:/x", "a/b", "\\a\\b", "/a b",
    "/\u00e9", "/..", "/a/./../.", "//x", "/{}`^|"];
  const queries = ["", "?", "?a=b", "?a b'c", "?\u00e9", "?#", "??"];
  const fragments = ["", "#", "#x", "#a b`", "#\u00e9", "##"];
  const mixBases = [null, null, "http://b/c/d?e#f", "sc://b/c/d", "file:///C:/d/e", "sc:opaque"];
  for (let k = 0; k < 12000; ++k) {
    const input =
      pick(schemes) + pick(slashes) + pick(userinfo) + pick(hostnames) + pick(ports) +
      pick(paths) + pick(queries) + pick(fragments);
    add(input, pick(mixBases));
  }
}

// ---------------------------------------------------------------------------------------
// application/x-www-form-urlencoded

const formParse = [];
const formSerialize = [];
{
  const inputs = [
    "", "a", "a=", "=a", "=", "&", "&&", "a=1&b=2", "a=1&&b=2", "&a=1&", "a=b=c", "a==b", "a+b=c+d",
    "a%20b=c%20d", "%2B=%2b", "a=%", "a=%2", "a=%zz", "a=%ZZ%41", "%=%", "a=%C3%A9", "a=%C3",
    "a=%FF", "a=%ED%A0%80", "a=\u00e9", "\u00e9=\u{1f600}", "a=1;b=2", "a=1#b", "a=%00", "a\u0000=b",
    "a=b&a=c", "?a=b", "a=%2526", "+", "%2B", "a=%e9", "a=%c3%a9+x",
  ];
  for (const s of inputs) {
    formParse.push([s, urlencoded.parseUrlencodedString(s)]);
  }
  const lists = [
    [], [["", ""]], [["a", "b"]], [["a b", "c d"]], [["q", "rust lang"], ["x", ""]],
    [["\u00e9", "\u{1f600}"]], [["a&b", "c=d"]], [["+", "%"]],
    [["*-._", "~!'()"]], [["\u0000", "\u007f"]], [["a", "\n\r\t"]],
  ];
  let all = "";
  for (let c = 0; c < 0x80; ++c) all += String.fromCodePoint(c);
  lists.push([[all, all + nonAscii.join("")]]);
  for (const l of lists) {
    formSerialize.push([l, urlencoded.serializeUrlencoded(l)]);
  }
}

// ---------------------------------------------------------------------------------------

const table = { version, bases, urls, byte_urls: byteUrls, form_parse: formParse, form_serialize: formSerialize };
// One case per line keeps the committed table readable in diffs.
const lines = ["{"];
lines.push(`"version":${JSON.stringify(version)},`);
lines.push(`"bases":${JSON.stringify(bases)},`);
for (const key of ["urls", "byte_urls", "form_parse", "form_serialize"]) {
  lines.push(`${JSON.stringify(key)}:[`);
  const rows = table[key];
  rows.forEach((row, i) => lines.push(JSON.stringify(row) + (i + 1 < rows.length ? "," : "")));
  lines.push(key === "form_serialize" ? "]" : "],");
}
lines.push("}");
writeFileSync(process.argv[3], lines.join("\n") + "\n");
const failures = urls.filter((u) => u[2] === null).length + byteUrls.filter((u) => u[2] === null).length;
console.log(
  `${urls.length} text cases, ${byteUrls.length} byte cases (${failures} refused), ` +
    `${bases.length} bases, ${formParse.length} form parses, ${formSerialize.length} form serialisations`,
);

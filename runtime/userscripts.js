// User scripts. They run in the page's own world (their `unsafeWindow` is the page's
// window), so this part keeps to the rules at the top of the runtime: captured builtins
// only, records without a prototype, no iterators. The user's code is a function outside
// this runtime's scope: it gets the GM objects as arguments and sees neither TOKEN (this
// script's secret), nor CHANNEL, nor `send`.

// The transport of a copy whose requests leave through a relay in an isolated world: a user
// script's (BRIDGE "relay", `prefix` "sf-relay") or an extension page's (BRIDGE
// "page-relay", `prefix` "sf-page-relay", pagerelay.js). No message handler lives in a
// page's own world: any document there could post to it, and WebKit turns whatever is
// posted into a value on the browser's main thread before anyone can look at it. The copy's
// requests go to the relay in its own isolated world, which checks them and posts them
// there. The two meet at document start, before any page script runs: the copy makes an
// element that is never put into the document and hands it to the relay as the related
// target of a "<prefix>-hello" event on the document; from then on requests and replies are
// events on that element, which no page script can reach, and whose listeners outlive
// document.open. Whichever starts first, the other finds it: the relay announces itself
// with "<prefix>-here", which a copy it has not met yet answers with its hello. What a user
// script's copy asks before then waits for the relay. The relay goes into every frame a
// copy goes into, and WebKit runs the document-start scripts of every world of a frame
// before any of the page's, so a copy has met its relay before a page script could announce
// one. The extension pages' relay (`refusals`) bounds what it takes and refuses the rest at
// once with a "<prefix>-refused" event, whose text this throws as POSTED_BUSY does; until
// that relay is met, a request is refused as busy too, and so waits in order. Called once,
// by the runtime's transport, while the copy starts; uses only what core.js captured before
// it.
function relayBridge(prefix, refusals) {
  const $CustomEvent = typeof CustomEvent === "function" ? CustomEvent : null;
  const $MouseEvent = typeof MouseEvent === "function" ? MouseEvent : null;
  const $dispatchEvent = typeof EventTarget === "function" ? EventTarget.prototype.dispatchEvent : null;
  const $detail = (() => {
    try {
      const d = $getOwnPropertyDescriptor(CustomEvent.prototype, "detail");
      return d && typeof d.get === "function" ? d.get : null;
    } catch (e) {
      return null;
    }
  })();
  if ($CustomEvent === null || $MouseEvent === null || $dispatchEvent === null || $detail === null || $addEventListener === null) {
    return () => {
      throw new $Error("no bridge");
    };
  }
  const element = $apply(doc.createElement, doc, [prefix]);
  let met = false;
  // What the copy asked before it met the relay (it ran first), in order.
  const early = record();
  let earlyCount = 0;
  // The relay's refusal of the request being handed, told before the hand-over returns.
  let refused = null;
  const hand = (text) => {
    const init = record();
    init.detail = text;
    refused = null;
    $apply($dispatchEvent, element, [new $CustomEvent(prefix + "-request", init)]);
    const refusal = refused;
    refused = null;
    if (typeof refusal === "string") throw new $Error(refusal);
  };
  const listen = (target, type, fn) => $apply($addEventListener, target, [type, fn]);
  listen(element, prefix + "-ready", () => {
    if (met) return;
    met = true;
    for (let i = 0; i < earlyCount; i++) {
      const text = early[i];
      delete early[i];
      hand(text);
    }
    earlyCount = 0;
  });
  listen(element, prefix + "-reply", (event) => receiveReplyText($apply($detail, event, [])));
  if (refusals) listen(element, prefix + "-refused", (event) => { refused = $apply($detail, event, []); });
  const hello = () => {
    if (met) return;
    const init = record();
    init.relatedTarget = element;
    $apply($dispatchEvent, doc, [new $MouseEvent(prefix + "-hello", init)]);
  };
  listen(doc, prefix + "-here", hello);
  hello();
  return (text) => {
    if (met) {
      hand(text);
    } else if (refusals) {
      throw new $Error(POSTED_BUSY);
    } else {
      early[earlyCount] = text;
      earlyCount++;
    }
    return undefined;
  };
}

const $fetch = typeof fetch === "function" ? fetch : null;
const $AbortController = typeof AbortController === "function" ? AbortController : null;
const $responseText = typeof Response === "function" ? Response.prototype.text : null;
const $headersForEach = typeof Headers === "function" ? Headers.prototype.forEach : null;
const $open = typeof win.open === "function" ? win.open : null;
const $clipboard = (() => {
  try {
    const clipboard = navigator.clipboard;
    return clipboard && typeof clipboard.writeText === "function" ? clipboard : null;
  } catch (e) {
    return null;
  }
})();
const $writeText = $clipboard !== null ? $clipboard.writeText : null;

// The bundle's last script in the page's world dispatches this on the document once every
// user script's copy has captured its builtins. No user code runs before it: code that ran
// at once (document_start, or document_end in a document that is no longer loading) could
// replace what the copies after it capture and so read their secrets.
const USER_SCRIPTS_READY = "sf-user-scripts-ready";
let usersReady = false;
let waitingForReady = null;

// Runs fn once every user script of the frame has started; listens for that moment the first
// time (at document start, before anything but the copies has run).
function whenUsersReady(fn) {
  if (usersReady) {
    fn();
    return;
  }
  if (waitingForReady === null) {
    waitingForReady = [];
    listenOnce(doc, USER_SCRIPTS_READY, () => {
      usersReady = true;
      const list = waitingForReady;
      waitingForReady = [];
      for (let i = 0; i < list.length; i++) list[i]();
    });
  }
  waitingForReady[waitingForReady.length] = fn;
}

function resolvedWith(value) {
  return new $Promise((resolve) => resolve(value));
}

// Whether some grant names one of the value functions ("value" in any letter case).
function grantsValues(grants) {
  if (!$isArray(grants)) return false;
  for (let i = 0; i < grants.length; i++) {
    const grant = grants[i];
    if (typeof grant === "string" && $apply($indexOf, $apply($toLowerCase, grant, []), ["value"]) >= 0) return true;
  }
  return false;
}

// The values a script starts with: the members of the stored object, in a record without a
// prototype (so a key such as "__proto__" is a key like any other).
function valuesFrom(stored) {
  const values = record();
  if (stored === null || typeof stored !== "object" || $isArray(stored)) return values;
  const names = $keys(stored);
  for (let i = 0; i < names.length; i++) values[names[i]] = stored[names[i]];
  return values;
}

// GM_xmlhttpRequest: the request goes out through the page's own fetch (taken when the
// script started), so the page's cross-origin rules apply to it.
function gmXmlHttpRequest(details) {
  const d = details !== null && typeof details === "object" ? details : record();
  const controller = $AbortController !== null ? new $AbortController() : null;
  const call = (name, value) => {
    const fn = d[name];
    if (typeof fn !== "function") return;
    try {
      fn(value);
    } catch (e) {
      logError(e);
    }
  };
  const fail = (error) => {
    const result = { error: $String(error) };
    call("onerror", result);
    call("onloadend", result);
  };
  const init = record();
  init.method = d.method !== undefined && d.method !== null ? $String(d.method) : "GET";
  if (d.headers !== undefined && d.headers !== null) init.headers = d.headers;
  if (d.data !== undefined && d.data !== null) init.body = d.data;
  if (controller !== null) init.signal = controller.signal;
  init.credentials = d.anonymous ? "omit" : "include";
  let started;
  try {
    if ($fetch === null) throw new $Error("fetch is not available");
    started = $apply($fetch, win, [$String(d.url), init]);
  } catch (e) {
    later(() => fail(e), 0);
    started = null;
  }
  if (started !== null) {
    whenSettled(
      started,
      (response) => {
        whenSettled(
          $apply($responseText, response, []),
          (text) => {
            let headers = "";
            $apply($headersForEach, response.headers, [
              (value, name) => {
                headers += (headers === "" ? "" : "\r\n") + name + ": " + value;
              },
            ]);
            const result = {
              status: response.status,
              statusText: response.statusText,
              responseText: text,
              response: text,
              finalUrl: response.url,
              readyState: 4,
              responseHeaders: headers,
            };
            call("onload", result);
            call("onloadend", result);
          },
          fail
        );
      },
      fail
    );
  }
  return {
    abort: () => {
      if (controller !== null) controller.abort();
    },
  };
}

function startUserScript(entry, owner, code, stored) {
  const values = valuesFrom(stored);
  const info = { script: own(entry, "info"), scriptHandler: "Sailing Fireflies", version: own(entry, "handlerVersion") };

  const GM_addStyle = (css) => addStyle($String(css));
  const GM_getValue = (key, fallback) => {
    const name = $String(key);
    return hasOwn(values, name) ? values[name] : fallback;
  };
  // Stores the value here and in the browser; gives the request's settling.
  const storeValue = (key, value) => {
    const name = $String(key);
    values[name] = value;
    const items = record();
    items[name] = value;
    const fields = record();
    fields.items = items;
    return request(owner, "set", fields);
  };
  // What a change of the values gives the script: a promise that settles once the browser
  // has answered, with nothing, or with the failure the browser gave (a full disk, a value
  // too long to send), so that `await GM_setValue(…)` fails when the value was not stored.
  // The failure also goes to the console and the browser's log, and the promise counts as
  // handled: a script that does not wait for it raises no unhandled rejection in the page.
  const settledAs = (started) => {
    whenSettled(started, ignore, logError);
    const result = new $Promise((resolve, reject) => {
      whenSettled(started, () => resolve(undefined), reject);
    });
    whenSettled(result, ignore, ignore);
    return result;
  };
  const GM_setValue = (key, value) => settledAs(storeValue(key, value));
  const deleteValue = (key) => {
    const name = $String(key);
    delete values[name];
    // Without a prototype: JSON.stringify would otherwise ask the page's Array.prototype or
    // Object.prototype for a toJSON, which could name other keys to remove.
    const keys = [name];
    $setPrototypeOf(keys, null);
    const fields = record();
    fields.keys = keys;
    return request(owner, "remove", fields);
  };
  const GM_deleteValue = (key) => settledAs(deleteValue(key));
  const GM_listValues = () => $keys(values);
  const GM_openInTab = (address) => ($open !== null ? $apply($open, win, [$String(address), "_blank"]) : null);
  const GM_setClipboard = (text) => {
    if ($writeText === null) return;
    try {
      whenSettled($apply($writeText, $clipboard, [$String(text)]), ignore, ignore);
    } catch (e) {
      // The page did not let the script write to the clipboard.
    }
  };
  const GM_registerMenuCommand = () => 0;
  const GM_unregisterMenuCommand = () => undefined;
  const GM_notification = (details) => {
    const text = typeof details === "string" ? details : details !== null && typeof details === "object" ? details.text : undefined;
    $apply($log, $console, ["[GM_notification]", text]);
  };
  const GM_log = (...args) => {
    $apply($log, $console, args);
  };

  // Without a prototype: user code that asks GM for a member it lacks must not hand GM to
  // a getter the page put on Object.prototype.
  const GM = record();
  GM.info = info;
  GM.addStyle = (css) => resolvedWith(GM_addStyle(css));
  GM.getValue = (key, fallback) => resolvedWith(GM_getValue(key, fallback));
  GM.setValue = GM_setValue;
  GM.deleteValue = GM_deleteValue;
  GM.listValues = () => resolvedWith(GM_listValues());
  GM.setClipboard = (text) => resolvedWith(GM_setClipboard(text));
  GM.xmlHttpRequest = gmXmlHttpRequest;
  GM.openInTab = GM_openInTab;
  GM.registerMenuCommand = GM_registerMenuCommand;
  GM.notification = GM_notification;

  whenUsersReady(() =>
    at(own(entry, "runAt"), () => {
      watchResult($apply(code, win, [
        GM, info, GM_addStyle, GM_getValue, GM_setValue, GM_deleteValue, GM_listValues, gmXmlHttpRequest, GM_openInTab,
        GM_setClipboard, GM_registerMenuCommand, GM_unregisterMenuCommand, GM_notification, GM_log, win,
      ]));
    })
  );
}

// An extension's page holds that extension's API on its window, and its fetch goes out with
// the extension's hosts: a user script there (or in a blob: or blank document such a page
// made, which has its origin) would act as the extension. Read at document start, before
// the page could dress its window up.
const EXTENSION_DOCUMENT = /^(?:blob:)?sf-ext:/i;
function inExtensionDocument() {
  let origin = "";
  try {
    origin = $String(win.origin);
  } catch (e) {
    origin = "";
  }
  return test(EXTENSION_DOCUMENT, $String(loc.href)) || test(EXTENSION_DOCUMENT, origin);
}

// A user script: in the frames its patterns match (the top frame only with noFrames), with
// the values stored under its owner read once first when it is granted a value function.
// Never in an extension's own documents.
function userScript(entry, code) {
  if (!isTop && own(entry, "noFrames")) return;
  if (inExtensionDocument()) return;
  if (!matches(entry, $String(loc.href))) return;
  const owner = $String(own(entry, "owner"));
  styleOwner = owner;
  errorOwner = owner;
  // Listening now, while only the copies have run; a script that waits for its values
  // starts after that moment and then runs at once.
  whenUsersReady(ignore);
  if (!grantsValues(own(entry, "grants"))) {
    startUserScript(entry, owner, code, null);
    return;
  }
  const fields = record();
  fields.keys = null;
  whenSettled(
    request(owner, "get", fields),
    (box) => startUserScript(entry, owner, code, box.value),
    () => startUserScript(entry, owner, code, null)
  );
}

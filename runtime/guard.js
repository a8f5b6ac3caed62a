// The guard over the message handlers of a page's own world, run in every frame of a view
// that has such a handler (an extension's page, and whatever frames it holds) before any
// of the frame's own scripts. WebKit turns whatever is posted to a handler into a value on
// the browser's main thread before the browser can look at it: a frame of another site
// inside an extension's page could freeze the window with one array of a million objects,
// one text of a hundred megabytes or a stream of small texts. So postMessage, for every
// handler of this frame, now takes only texts, none longer than `maxText` units, and at
// most `textsPerSecond` texts and `unitsPerSecond` units a second; beyond those it throws
// GUARD_BUSY (the runtime waits and posts again) or GUARD_TOO_LONG. The replacement can be
// neither overwritten nor removed, and the original lives only in this closure. The
// browser keeps its own bound for the whole view behind this one.

function guardMessageHandlers(maxText, textsPerSecond, unitsPerSecond) {
  const GUARD_BUSY = "sf-posted:busy";
  const GUARD_TOO_LONG = "sf-posted:too-long";
  const $apply = Reflect.apply;
  const $Error = Error;
  const $TypeError = TypeError;
  const $now = Date.now;
  const $Date = Date;
  let prototype = null;
  try {
    prototype = typeof UserMessageHandler === "function" ? UserMessageHandler.prototype : null;
  } catch (e) {
    prototype = null;
  }
  if (prototype === null || typeof prototype.postMessage !== "function") return;
  const original = prototype.postMessage;
  let second = -Infinity;
  let texts = 0;
  let units = 0;
  const postMessage = function postMessage(message) {
    if (typeof message !== "string") throw new $TypeError("only texts are posted");
    const length = message.length;
    if (length > maxText) throw new $Error(GUARD_TOO_LONG);
    const now = $apply($now, $Date, []);
    if (now - second >= 1000 || now < second) {
      second = now;
      texts = 0;
      units = 0;
    }
    if (texts >= textsPerSecond || units + length > unitsPerSecond) throw new $Error(GUARD_BUSY);
    texts++;
    units += length;
    return $apply(original, this, [message]);
  };
  Object.defineProperty(prototype, "postMessage", {
    value: postMessage,
    writable: false,
    enumerable: true,
    configurable: false,
  });
}

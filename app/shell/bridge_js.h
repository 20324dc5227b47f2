// The page-side bridge, served as the classic script /__shell/bridge.js and
// placed first in every HTML document the origin serves, so that it runs
// before any module of the page.
//
// It defines window.__zuvod, which the page's command client reads:
//   invoke(name, args, options) -> Promise
//     POSTs /ipc/{name} with the JSON of args ({} when undefined) and the
//     header X-Zuvod-Ipc: PAGE.SEQ. Resolves with the decoded reply; rejects
//     with the decoded rejection (for a command error, its display text; for
//     a refusal without a text, "Request refused (HTTP N)"). quit_app's
//     promise never settles when its connection ends unanswered.
//     With options.reuse, the last reply of that command is kept with its
//     validator (ETag); the same call again names it (If-None-Match), and a
//     304 resolves with the kept value itself, not decoded again.
//   listen(event, callback) -> unlisten function (also fine to await)
//     callback receives { event, payload } with the decoded payload. All
//     listeners share one EventSource on /events?page=PAGE.
//   keyless
//     true when the script was fetched without the key cookie (the address's
//     one-time token was spent by another browser, or the key is of an
//     earlier run): every call would be refused, so none is made. invoke
//     rejects with kKeylessText and listen opens no stream.
#pragma once

#include <string>
#include <string_view>

namespace zuvod::shell {

inline constexpr std::string_view kBridgePath = "/__shell/bridge.js";

inline constexpr std::string_view kKeylessText =
    "这个地址已经打开过，这里连接不到 zuvod。请重新启动 zuvod，打开它新打印出的地址。";

// The script's function; bridge_script() calls it.
inline constexpr std::string_view kBridgeFunction = R"JS((function (keyless, keylessText) {
  "use strict";
  if (window.__zuvod) return;

  if (keyless) {
    Object.defineProperty(window, "__zuvod", {
      value: Object.freeze({
        invoke: function () { return Promise.reject(keylessText); },
        listen: function () { return function unlisten() {}; },
        keyless: true
      }),
      writable: false,
      configurable: false,
      enumerable: false
    });
    return;
  }

  // PAGE tells this page load apart from others; SEQ lets the shell start the
  // calls in the order they were made even when the browser delivers the
  // requests out of order.
  var page = (function () {
    var bytes = new Uint8Array(12);
    crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) {
      return (b < 16 ? "0" : "") + b.toString(16);
    }).join("");
  })();
  var seq = 0;

  function decode(text) {
    if (text === "") return null;
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  // The server reads no headers after a request line longer than this, so
  // it could not tell which number such a call had taken.
  var longestPath = 8000;

  // name -> { body, tag, value }: the last reply of each command called
  // with options.reuse.
  var reusable = new Map();

  function invoke(name, args, options) {
    var body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      // Before taking a number: a number never sent would hold up the next call.
      return Promise.reject(e);
    }
    if (body === undefined) body = "{}";
    var path = "/ipc/" + encodeURIComponent(String(name));
    if (path.length > longestPath) return Promise.reject("Request path too long");
    var reuse = !!(options && options.reuse);
    var held = reuse ? reusable.get(name) : undefined;
    if (held && held.body !== body) held = undefined;
    seq += 1;
    var headers = { "Content-Type": "application/json", "X-Zuvod-Ipc": page + "." + seq };
    if (held) headers["If-None-Match"] = held.tag;
    var sent = fetch(path, {
      method: "POST",
      credentials: "same-origin",
      cache: "no-store",
      headers: headers,
      body: body
    });
    // quit_app is never answered: the shell ends its connection as the
    // process leaves, which is no failure to show.
    if (name === "quit_app") sent = sent.catch(function () { return new Promise(function () {}); });
    return sent.then(function (response) {
      if (response.status === 304 && held) return held.value;
      return response.text().then(function (text) {
        var value = decode(text);
        if (response.ok) {
          var tag = reuse ? response.headers.get("ETag") : null;
          if (tag) reusable.set(name, { body: body, tag: tag, value: value });
          else if (reuse) reusable.delete(name);
          return value;
        }
        // The page shows what a rejection says; never leave it nothing.
        throw value === null || value === "" ? "Request refused (HTTP " + response.status + ")" : value;
      });
    });
  }

  var source = null;
  var listeners = new Map();  // event name -> { callbacks: Set, relay: function }

  function listen(event, callback) {
    var name = String(event);
    if (source === null) source = new EventSource("/events?page=" + page);
    var entry = listeners.get(name);
    if (!entry) {
      entry = { callbacks: new Set(), relay: null };
      entry.relay = function (message) {
        if (typeof message.data !== "string") return;
        var payload = decode(message.data);
        Array.from(entry.callbacks).forEach(function (fn) {
          try {
            fn({ event: name, payload: payload });
          } catch (e) {
            setTimeout(function () { throw e; });
          }
        });
      };
      listeners.set(name, entry);
      source.addEventListener(name, entry.relay);
    }
    // Wrapped, so that one callback listening twice is two subscriptions.
    var subscription = function (e) { callback(e); };
    entry.callbacks.add(subscription);
    var live = true;
    return function unlisten() {
      if (!live) return;
      live = false;
      entry.callbacks.delete(subscription);
      if (entry.callbacks.size === 0 && listeners.get(name) === entry) {
        source.removeEventListener(name, entry.relay);
        listeners.delete(name);
      }
    };
  }

  Object.defineProperty(window, "__zuvod", {
    value: Object.freeze({ invoke: invoke, listen: listen, keyless: false }),
    writable: false,
    configurable: false,
    enumerable: false
  });
}))JS";

// The script as served to a request with (`has_key`) or without the key cookie.
inline std::string bridge_script(bool has_key) {
  std::string script(kBridgeFunction);
  // The text holds no quote or backslash, so it goes in as it is.
  script += has_key ? std::string("(false, \"\");\n") : "(true, \"" + std::string(kKeylessText) + "\");\n";
  return script;
}

}  // namespace zuvod::shell

// The page script and the test for our own pages.
#include "native/linux/page_script.h"

#include <string_view>

#include "native/framework.h"

namespace native {

// Defines window.__dictora in every page of our origin before any page script runs: invoke()
// sends one command over the script-message channel and resolves with its answer; dispatch() is
// the one entry point for events, and takes the payload as JSON text that it parses as data.
const char* const kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__dictora) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.dictora;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (name, args) => {
    if (!channel) return Promise.reject('the native bridge is not available');
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid args: ' + e);
    }
    return channel.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok === undefined ? null : answer.ok;
    });
  };
  const listen = (name, handler) => {
    const id = nextId++;
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    const unlisten = async () => { const m = listeners.get(key); if (m) m.delete(id); };
    return Promise.resolve(unlisten);
  };
  const deliver = (name, payload) => {
    for (const key of [name, '*']) {
      const m = listeners.get(key);
      if (!m) continue;
      for (const [id, handler] of Array.from(m.entries())) {
        try { handler({ event: name, id, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  // Events that arrive before the page's own scripts have run wait for the load event, so a
  // page hears everything sent since it started loading, in order.
  let loaded = document.readyState === 'complete';
  const early = [];
  window.addEventListener('load', () => {
    // One more task, so that listeners registered after an await at start-up are in place.
    setTimeout(() => {
      loaded = true;
      for (const [name, payload] of early.splice(0)) deliver(name, payload);
    }, 0);
  }, { once: true });
  const dispatch = (name, payloadText) => {
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return false; }
    if (loaded) deliver(name, payload); else early.push([name, payload]);
    return true;
  };
  Object.defineProperty(window, '__dictora', {
    value: Object.freeze({ invoke, listen, dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

std::string page_prefix() {
  return std::string(kOrigin) + "/";
}

bool is_our_page(const char* uri) {
  if (!uri) return false;
  return std::string_view(uri).starts_with(page_prefix());
}

std::string without_query(const char* uri) {
  std::string_view u = uri ? uri : "";
  return std::string(u.substr(0, u.find_first_of("?#")));
}

}  // namespace native

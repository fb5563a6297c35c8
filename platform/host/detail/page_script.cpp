#include "platform/host/detail/bridge_core.hpp"

namespace ovx::host::detail {

// Calls travel as a POST to the IPC scheme, so that the engine's Origin header names the caller.
// The body is text/plain (a CORS-safelisted type, so no preflight) unless the page passes bytes.
// The answer's status says success (200) or failure; its body is the JSON value either way.
// Events arrive as a `__deliver` call naming the (event id, callback id) pairs to run; a message
// for a single callback as a `__callback` call.
const std::string_view page_script = R"js((() => {
  if (window.__OVX_INTERNALS__) return;
  const base = 'ipc://localhost/';
  const callbacks = new Map();
  let nextCallback = 1;

  async function invoke(command, args = {}) {
    const binary = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let response;
    try {
      response = await fetch(base + encodeURIComponent(command), {
        method: 'POST',
        headers: {'Content-Type': binary ? 'application/octet-stream' : 'text/plain;charset=UTF-8'},
        body: binary ? args : JSON.stringify(args),
      });
    } catch (error) {
      // The page's own policy may forbid the fetch; a host may offer a second way in.
      if (!binary && typeof window.__OVX_FALLBACK__ === 'function') return window.__OVX_FALLBACK__(command, args);
      throw error;
    }
    const text = await response.text();
    const value = text.length === 0 ? null : JSON.parse(text);
    if (response.ok) return value;
    throw value;
  }

  function transformCallback(callback, once = false) {
    const id = nextCallback++;
    callbacks.set(id, (message) => {
      if (once) callbacks.delete(id);
      callback(message);
    });
    return id;
  }

  async function listen(event, handler) {
    const handlerId = transformCallback(handler);
    const eventId = await invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler: handlerId});
    return () => unlisten(event, eventId);
  }

  function unlisten(event, eventId) {
    return invoke('plugin:event|unlisten', {event, eventId});
  }

  function deliver(targets, event, payload) {
    for (const [id, handlerId] of targets) {
      const callback = callbacks.get(handlerId);
      if (!callback) continue;
      try {
        callback({event, id, payload});
      } catch (error) {
        console.error('listener of ' + event + ' failed', error);
      }
    }
  }

  // A message for one callback the page registered (a spawned program's output, say).
  function runCallback(id, message) {
    const callback = callbacks.get(id);
    if (callback) callback(message);
  }

  Object.defineProperty(window, '__OVX_INTERNALS__', {
    value: Object.freeze({invoke, transformCallback, listen, unlisten, __deliver: deliver, __callback: runCallback}),
    enumerable: false, configurable: false, writable: false,
  });
})();
)js";

}  // namespace ovx::host::detail

#include "platform/host/detail/bridge_core.hpp"

namespace ovx::host::detail {

// Calls travel as a POST to the IPC scheme, so that the engine's Origin header names the caller.
// The body is text/plain (a CORS-safelisted type, so no preflight) unless the page passes bytes.
// The answer's status says success (200) or failure; its body is the JSON value either way.
const std::string_view page_script = R"js((() => {
  if (window.__OVX__) return;
  const base = 'ipc://localhost/';
  const handlers = new Map();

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

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', {event});
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return () => unlisten(event, id);
  }

  async function unlisten(event, id) {
    const forEvent = handlers.get(event);
    if (forEvent) forEvent.delete(id);
    await invoke('plugin:event|unlisten', {event, id});
  }

  function emit(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({event, id, payload});
      } catch (error) {
        console.error('listener of ' + event + ' failed', error);
      }
    }
  }

  Object.defineProperty(window, '__OVX__', {
    value: Object.freeze({invoke, listen, unlisten, __emit: emit}),
    enumerable: false, configurable: false, writable: false,
  });
})();
)js";

}  // namespace ovx::host::detail

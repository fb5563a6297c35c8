// A scripted stand-in for the desktop host's command bridge: the one double of the unit tests
// (jsdom) and the browser tests (installed before the page's own scripts). Commands answer from
// `script` ({command: {answer} | {reject}}); every call is recorded in window.__bridgeCalls, and
// window.__emit(event, payload) delivers a backend event to the page's listeners. A command's
// entry may also be a list of steps, taken one per call (the last one repeats), and a step
// {hold: true} keeps the call open until window.__release(command, {answer} | {reject}) answers
// the oldest held call of that command; window.__script changes the steps while the page runs.
// Self-contained: the browser runs it from its source text.
export function install_fake_bridge(script) {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  window.__bridgeCalls = [];
  window.__script = script;
  const taken = new Map();
  const held = new Map();
  const settle = (step) => ("reject" in step ? Promise.reject(step.reject) : Promise.resolve(step.answer));
  window.__release = (command, outcome) => {
    const waiting = held.get(command) ?? [];
    const next = waiting.shift();
    if (!next) throw new Error(`no held call of ${command}`);
    next(outcome);
  };
  window.__held = (command) => (held.get(command) ?? []).length;
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  const plugins = {
    "plugin:event|listen": ({ event, handler }) => {
      const eventId = nextId++;
      listeners.set(eventId, { event, handler });
      return eventId;
    },
    "plugin:event|unlisten": ({ eventId }) => {
      listeners.delete(eventId);
      return null;
    },
  };
  window.__OVX_INTERNALS__ = {
    invoke(command, args) {
      window.__bridgeCalls.push([command, args ?? null]);
      if (plugins[command]) return Promise.resolve(plugins[command](args));
      const entry = window.__script[command];
      if (!entry) return Promise.reject(`unscripted command ${command}`);
      let step = entry;
      if (Array.isArray(entry)) {
        const index = taken.get(command) ?? 0;
        taken.set(command, index + 1);
        step = entry[Math.min(index, entry.length - 1)];
      }
      if (step.hold) {
        return new Promise((resolve) => {
          if (!held.has(command)) held.set(command, []);
          held.get(command).push(resolve);
        }).then(settle);
      }
      return settle(step);
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
  };
  window.__emit = (event, payload) => {
    for (const [id, listener] of listeners) {
      if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
    }
  };
}

// A scripted stand-in for the desktop host's command bridge: the one double of the unit tests
// (jsdom) and the browser tests (installed before the page's own scripts). Commands answer from
// `script` ({command: {answer} | {reject} | {hold: true} | {sequence: [step, ...]}}); every call is
// recorded in window.__bridgeCalls, and window.__emit(event, payload) delivers a backend event to
// the page's listeners. A held call waits until window.__release(command, {answer} | {reject})
// settles the oldest held call of that command; a sequence answers its steps in turn and repeats
// the last. Self-contained: the browser runs it from its source text.
export function install_fake_bridge(script) {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const held = new Map();
  const turns = new Map();
  window.__bridgeCalls = [];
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
      let step = script[command];
      if (!step) return Promise.reject(`unscripted command ${command}`);
      if (step.sequence) {
        const turn = turns.get(command) ?? 0;
        turns.set(command, turn + 1);
        step = step.sequence[Math.min(turn, step.sequence.length - 1)];
      }
      if (step.hold) {
        return new Promise((resolve, reject) => {
          if (!held.has(command)) held.set(command, []);
          held.get(command).push({ resolve, reject });
        });
      }
      return "reject" in step ? Promise.reject(step.reject) : Promise.resolve(step.answer);
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
  };
  window.__held = (command) => held.get(command)?.length ?? 0;
  window.__release = (command, outcome) => {
    const call = held.get(command)?.shift();
    if (!call) throw new Error(`no held call of ${command}`);
    if ("reject" in outcome) call.reject(outcome.reject);
    else call.resolve(outcome.answer);
  };
  window.__emit = (event, payload) => {
    for (const [id, listener] of listeners) {
      if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
    }
  };
}

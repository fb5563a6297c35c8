// A scripted stand-in for the desktop host's command bridge: the one double of the unit tests
// (jsdom) and the browser tests (installed before the page's own scripts). Commands answer from
// `script` ({command: {answer} | {reject} | {hold: true} | {sequence: [step, ...]}}); every call is
// recorded in window.__bridgeCalls, and window.__emit(event, payload) delivers a backend event to
// the page's listeners. A command's entry may also be a plain list of steps; a list or a sequence
// answers its steps one per call and repeats the last. A step {hold: true} keeps the call open until
// window.__release(command, {answer} | {reject}) settles the oldest held call of that command, and
// window.__script changes the steps while the page runs. Self-contained: the browser runs it from
// its source text.
export function install_fake_bridge(script) {
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const held = new Map();
  const turns = new Map();
  window.__bridgeCalls = [];
  window.__script = script;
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
  const next_step = (command, steps) => {
    const turn = turns.get(command) ?? 0;
    turns.set(command, turn + 1);
    return steps[Math.min(turn, steps.length - 1)];
  };
  window.__OVX_INTERNALS__ = {
    invoke(command, args) {
      window.__bridgeCalls.push([command, args ?? null]);
      if (plugins[command]) return Promise.resolve(plugins[command](args));
      let step = window.__script[command];
      if (!step) return Promise.reject(`unscripted command ${command}`);
      if (Array.isArray(step)) step = next_step(command, step);
      else if (step.sequence) step = next_step(command, step.sequence);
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

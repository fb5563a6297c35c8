// The window framework's page-side interface. The desktop host installs `window.__OVX_INTERNALS__`
// before any page script runs; this module and the command client are the only code that touches it.

export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface HostBridge {
  // Invokes a backend command (or "plugin:<name>|<call>") with one JSON argument object. Resolves
  // with the command's answer; rejects with the command's error value.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Registers a page function that the host may call back; answers its id.
  transformCallback(callback: (message: BackendEvent) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __OVX_INTERNALS__?: HostBridge;
  }
}

export function bridge(): HostBridge {
  const internals = window.__OVX_INTERNALS__;
  // Raised inside the page: the bindings pass it on unchanged rather than treating it as an answer.
  if (!internals) throw new Error("The window framework's command bridge is not available");
  return internals;
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

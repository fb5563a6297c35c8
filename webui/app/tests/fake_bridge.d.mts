// The scripted bridge double shared by the unit tests and the browser tests (fake_bridge.mjs).
export type BridgeScript = Record<string, { answer?: unknown; reject?: unknown }>;
export function install_fake_bridge(script: BridgeScript): void;

declare global {
  interface Window {
    __bridgeCalls: [string, unknown][];
    __violations: string[];
    __emit(event: string, payload: unknown): void;
  }
}

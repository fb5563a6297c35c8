// The scripted bridge double shared by the unit tests and the browser tests (fake_bridge.mjs).
export type BridgeStep = { answer?: unknown; reject?: unknown; hold?: boolean };
export type BridgeScript = Record<string, BridgeStep | BridgeStep[]>;
export function install_fake_bridge(script: BridgeScript): void;

declare global {
  interface Window {
    __bridgeCalls: [string, unknown][];
    __violations: string[];
    __emit(event: string, payload: unknown): void;
    __script: BridgeScript;
    __release(command: string, outcome: BridgeStep): void;
    __held(command: string): number;
  }
}

// The scripted bridge double shared by the unit tests and the browser tests (fake_bridge.mjs).
export type BridgeStep = { answer?: unknown; reject?: unknown; hold?: boolean };
export type BridgeScript = Record<string, (BridgeStep & { sequence?: BridgeStep[] }) | BridgeStep[]>;
export function install_fake_bridge(script: BridgeScript): void;

declare global {
  interface Window {
    __bridgeCalls: [string, unknown][];
    __violations: string[];
    __emit(event: string, payload: unknown): void;
    __script: BridgeScript;
    __held(command: string): number;
    __release(command: string, outcome: { answer?: unknown; reject?: unknown }): void;
  }
}

import type { Plugin } from "vite";
export function legal_notices_text(app: string): string;
export function legal_notices_plugin(app: string): Plugin;

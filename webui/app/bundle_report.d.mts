import type { Plugin } from "vite";
export const TABLE_LIMIT: number;
export function brotli_size(bytes: Uint8Array): number;
export function share_of(id: string): string;
export function bundle_report_plugin(): Plugin;

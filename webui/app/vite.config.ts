/// <reference types="vitest" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { bundle_report_plugin } from "./bundle_report.mjs";
import { legal_notices_plugin } from "./legal_notices.mjs";

// The build writes where the C++ build asks (OVX_WEBUI_OUT_DIR), so the source tree stays clean.
export default defineConfig({
  plugins: [react(), legal_notices_plugin(__dirname), bundle_report_plugin()],
  build: {
    outDir: process.env.OVX_WEBUI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    // One script bundle and one style sheet; nothing inlined, because the content security policy
    // admits no inline script and images and fonts only as data.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    // The bundle report prints the sizes that matter (per page and compressed); splitting, which
    // the default warning suggests, is what the one-script rule forbids.
    chunkSizeWarningLimit: 1500,
    rollupOptions: { output: { assetFileNames: "assets/index-[hash][extname]" } },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
  },
});

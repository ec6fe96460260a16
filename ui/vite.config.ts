import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The files are embedded into the cuadrix binary and served from cuadrix://app/ and from
// http://127.0.0.1:PORT/, so every address is relative and the names are fixed (responses
// are never cached, so content hashes buy nothing).
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: process.env.CUADRIX_UI_OUT || "dist",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    sourcemap: false,
    // The polyfill would be an extra script; the web views in use support modulepreload.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/app.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (asset) =>
          (asset.names ?? []).some((name) => name.endsWith(".css")) ? "assets/app.css" : "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    restoreMocks: true,
  },
});

import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { bridge } from "./fakeBridge";

// Typing through user-event is slow on a busy machine: these are limits, not targets.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5000 });

// Present before any page module loads, as the shell does it.
window.__PELMAR_SHELL__ = true;
window.__PELMAR_INVOKE__ = bridge.invoke;

beforeEach(() => {
  bridge.reset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

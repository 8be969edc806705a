import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { bridge } from "./fakeBridge";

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

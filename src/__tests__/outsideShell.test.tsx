import { render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";

// A plain browser: no marker. The invoke function is left in place as a spy to
// show that the page never reaches for it.
const invokeSpy = vi.hoisted(() => {
  const spy = vi.fn(() => Promise.resolve(null));
  delete window.__PELMAR_SHELL__;
  window.__PELMAR_INVOKE__ = spy;
  return spy;
});

import { App } from "../App";
import { invokeCommand } from "../bridge";

it("shows the start screen with the install hint, no retry and no command call", async () => {
  render(<App />);
  expect(await screen.findByRole("heading", { name: "Vamos reconectar." })).toBeInTheDocument();
  expect(screen.getByRole("alert")).toHaveTextContent(
    "Abra o Pelmar Print instalado no computador para acessar as impressoras.",
  );
  expect(screen.queryByRole("button", { name: "Tentar novamente" })).not.toBeInTheDocument();
  expect(invokeSpy).not.toHaveBeenCalled();
});

it("refuses commands when the marker is missing", async () => {
  await expect(invokeCommand("get_session")).rejects.toThrow();
  expect(invokeSpy).not.toHaveBeenCalled();
});

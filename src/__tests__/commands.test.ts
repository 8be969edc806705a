import { describe, expect, it } from "vitest";
import { callCommand } from "../commands";
import { bridge } from "./fakeBridge";
import { BALCAO, SIGNED_IN } from "./fixtures";

describe("callCommand", () => {
  it("hands the name and arguments to the bridge and resolves with the reply", async () => {
    bridge.reply("login", SIGNED_IN).reply("list_printers", [BALCAO]);
    await expect(callCommand("login", { email: "ana@loja.com", password: "x" })).resolves.toEqual(SIGNED_IN);
    // The shell reads every call's arguments as an object, also when there are none.
    await expect(callCommand("list_printers")).resolves.toEqual([BALCAO]);
    expect(bridge.calls).toEqual([
      { name: "login", args: { email: "ana@loja.com", password: "x" } },
      { name: "list_printers", args: {} },
    ]);
  });

  it("rejects with the command's own error value, unwrapped", async () => {
    bridge.fail("test_printer", "Impressora offline. Código do Windows: 1801");
    const printer = { ...BALCAO, print_mode: "driver", paper_width_mm: 80 };
    await expect(callCommand("test_printer", { printer })).rejects.toBe(
      "Impressora offline. Código do Windows: 1801",
    );
  });
});

// Misuses that the type check (tsc) must keep refusing; never run.
export function misuses() {
  return [
    // @ts-expect-error: not a command of the agent
    callCommand("print_everything"),
    // @ts-expect-error: login needs the password
    callCommand("login", { email: "ana@loja.com" }),
    // @ts-expect-error: get_session takes no arguments
    callCommand("get_session", { force: true }),
  ];
}

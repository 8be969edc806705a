import { act, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { READY_STATUS, bridge } from "./fakeBridge";
import { PRINTERS, REGISTERED, SIGNED_IN, STORES } from "./fixtures";

// Runs pending promise callbacks and due timers without letting real time pass.
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const statusCalls = () => bridge.callsOf("get_worker_status").length;
const serviceMessage = () =>
  screen.getByText("Serviço de impressão").closest(".connection-cell")!.querySelector("strong")!.textContent;
const pill = () => document.querySelector(".status")!.textContent;

async function openRegistered() {
  bridge
    .reply("get_session", REGISTERED)
    .reply("list_printers", PRINTERS)
    .reply("get_default_printer", null);
  const view = render(<App />);
  await advance(0);
  expect(screen.getByRole("heading", { name: "Seus pedidos, no papel." })).toBeInTheDocument();
  return view;
}

describe("status polling", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("asks again 3 s after each answer", async () => {
    await openRegistered();
    expect(statusCalls()).toBe(1);
    expect(serviceMessage()).toBe("Pronto para imprimir.");
    expect(pill()).toBe("Conectado");

    await advance(2999);
    expect(statusCalls()).toBe(1);
    await advance(1);
    expect(statusCalls()).toBe(2);
    await advance(3000);
    expect(statusCalls()).toBe(3);
  });

  it("keeps one call in flight and counts the pause from its answer", async () => {
    bridge.hold("get_worker_status");
    await openRegistered();
    expect(statusCalls()).toBe(1);
    await advance(10_000);
    expect(statusCalls()).toBe(1);
    expect(serviceMessage()).toBe("Verificando conexão…");

    await act(async () =>
      bridge.resolve("get_worker_status", { state: "printing", message: "Imprimindo pedido #7", last_printed_order: "6" }),
    );
    expect(serviceMessage()).toBe("Imprimindo pedido #7");
    expect(screen.getByText("Último pedido: #6")).toBeInTheDocument();
    await advance(2999);
    expect(statusCalls()).toBe(1);
    await advance(1);
    expect(statusCalls()).toBe(2);
  });

  it("shows the service error on a failed call and keeps polling", async () => {
    bridge.fail("get_worker_status", "Não foi possível consultar o serviço de impressão.");
    await openRegistered();
    expect(serviceMessage()).toBe("Não foi possível consultar o serviço de impressão.");
    expect(pill()).toBe("Atenção");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    bridge.reply("get_worker_status", READY_STATUS);
    await advance(3000);
    expect(statusCalls()).toBe(2);
    expect(pill()).toBe("Conectado");
  });

  it("leaves the page as it is while the status answers stay the same", async () => {
    const commits = vi.fn();
    bridge
      .reply("get_session", REGISTERED)
      .reply("list_printers", PRINTERS)
      .reply("get_default_printer", null);
    render(
      <Profiler id="page" onRender={commits}>
        <App />
      </Profiler>,
    );
    await advance(0);
    expect(serviceMessage()).toBe("Pronto para imprimir.");
    const mutations: MutationRecord[] = [];
    const observer = new MutationObserver((records) => mutations.push(...records));
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    commits.mockClear();

    // The same status, once without the key the first answer had as null.
    await advance(3000);
    bridge.reply("get_worker_status", { state: "ready", message: "Pronto para imprimir." });
    await advance(6000);
    expect(statusCalls()).toBe(4);
    expect(commits).not.toHaveBeenCalled();
    expect([...mutations, ...observer.takeRecords()]).toEqual([]);

    bridge.reply("get_worker_status", { ...READY_STATUS, last_printed_order: "7" });
    await advance(3000);
    expect(screen.getByText("Último pedido: #7")).toBeInTheDocument();
    expect(commits).toHaveBeenCalled();
    observer.disconnect();
  });

  it("does not poll outside a registered session", async () => {
    bridge.reply("get_session", SIGNED_IN).reply("list_stores", STORES);
    render(<App />);
    await advance(10_000);
    expect(screen.getByRole("heading", { name: "Qual loja vamos conectar?" })).toBeInTheDocument();
    expect(statusCalls()).toBe(0);
  });

  it("drops an answer that arrives after logout and waits for it before polling the next session", async () => {
    bridge.hold("get_worker_status");
    await openRegistered();
    expect(statusCalls()).toBe(1);

    bridge.reply("logout", null);
    fireEvent.click(screen.getByRole("button", { name: "Sair" }));
    await advance(0);
    expect(screen.getByRole("heading", { name: "Bom ter você aqui." })).toBeInTheDocument();

    // Sign in and register again while the old status call is still out.
    bridge.reply("login", SIGNED_IN).reply("list_stores", [STORES[0]]);
    fireEvent.change(screen.getByLabelText("E-mail"), { target: { value: "ana@loja.com" } });
    fireEvent.change(screen.getByLabelText("Senha"), { target: { value: "certa" } });
    fireEvent.click(screen.getByRole("button", { name: "Entrar e configurar" }));
    await advance(0);
    bridge.reply("register_agent", REGISTERED);
    fireEvent.click(screen.getByRole("button", { name: "Conectar este computador" }));
    await advance(0);
    expect(screen.getByRole("heading", { name: "Seus pedidos, no papel." })).toBeInTheDocument();
    expect(statusCalls()).toBe(1);

    await act(async () =>
      bridge.resolve("get_worker_status", { state: "ready", message: "Resposta antiga", last_printed_order: "99" }),
    );
    expect(serviceMessage()).toBe("Verificando conexão…");
    expect(pill()).toBe("Verificando");
    expect(screen.queryByText("Último pedido: #99")).not.toBeInTheDocument();
    expect(statusCalls()).toBe(2);

    await act(async () => bridge.resolve("get_worker_status", READY_STATUS));
    expect(serviceMessage()).toBe("Pronto para imprimir.");
  });

  it("stops after logout even when the call in flight then fails", async () => {
    bridge.hold("get_worker_status");
    await openRegistered();
    bridge.reply("logout", null);
    fireEvent.click(screen.getByRole("button", { name: "Sair" }));
    await advance(0);
    await act(async () => bridge.reject("get_worker_status", "tarde demais"));
    await advance(10_000);
    expect(statusCalls()).toBe(1);
  });

  it("stops polling when the page is unmounted", async () => {
    const view = await openRegistered();
    bridge.hold("get_worker_status");
    await advance(3000);
    expect(statusCalls()).toBe(2);
    view.unmount();
    await act(async () => bridge.resolve("get_worker_status", READY_STATUS));
    await advance(10_000);
    expect(statusCalls()).toBe(2);
  });
});

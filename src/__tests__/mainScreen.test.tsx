import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { bridge } from "./fakeBridge";
import { BALCAO, COZINHA, PRINTERS, REGISTERED, saved } from "./fixtures";
import type { SavedPrinter } from "../types";

async function openMain(defaultPrinter: SavedPrinter | null = saved(BALCAO), printers = PRINTERS) {
  bridge
    .reply("get_session", REGISTERED)
    .reply("list_printers", printers)
    .reply("get_default_printer", defaultPrinter);
  render(<App />);
  await screen.findByRole("heading", { name: "Seus pedidos, no papel." });
  if (printers.length) await screen.findAllByRole("article");
  return userEvent.setup();
}

const card = (name: string) => screen.getByRole("heading", { name }).closest("article")! as HTMLElement;
const modeOf = (name: string) => within(card(name)).getByLabelText("Modo de impressão");
const widthOf = (name: string) => within(card(name)).getByLabelText("Largura do papel");
// The platform name as the web view reports it: "Win32" in WebView2, "Linux x86_64" in WebKitGTK.
const reportPlatform = (name: string) => vi.spyOn(navigator, "platform", "get").mockReturnValue(name);
afterEach(() => vi.restoreAllMocks());

const enabledButtons = () => screen.getAllByRole("button").filter((button) => !(button as HTMLButtonElement).disabled);

describe("printer cards", () => {
  it("shows each printer with its effective mode and width, the default first marked", async () => {
    reportPlatform("Win32");
    await openMain();
    expect(card("Balcão")).toHaveClass("is-default");
    expect(within(card("Balcão")).getByText("Padrão")).toBeInTheDocument();
    expect(within(card("Balcão")).getByText("Instalada no Windows")).toBeInTheDocument();
    expect(within(card("Balcão")).getByRole("button", { name: "Salvar configuração" })).toBeInTheDocument();
    expect(modeOf("Balcão")).toHaveValue("escpos");
    expect(widthOf("Balcão")).toHaveValue("80");

    expect(card("Cozinha")).not.toHaveClass("is-default");
    expect(within(card("Cozinha")).getByRole("button", { name: "Usar como padrão" })).toBeInTheDocument();
    expect(modeOf("Cozinha")).toHaveValue("driver");
    expect(modeOf("Cozinha")).toBeEnabled();

    const usb = card("Impressora térmica");
    expect(modeOf("Impressora térmica")).toHaveValue("escpos");
    expect(modeOf("Impressora térmica")).toBeDisabled();
    expect(within(usb).getByText("USB direto · ESC/POS")).toBeInTheDocument();
    expect(within(usb).getByText("USB 04b8:0202")).toBeInTheDocument();
    expect(within(usb).getByText("Número de série: SN42")).toBeInTheDocument();
    expect(within(usb).getByText("Para outros protocolos, instale o driver e selecione a fila do sistema.")).toBeInTheDocument();

    expect(screen.queryByText("Falta só escolher a impressora padrão.")).not.toBeInTheDocument();
    expect(screen.queryByText("A impressora padrão não está disponível.")).not.toBeInTheDocument();
  });

  it("names the system the agent's queues are installed on, as the web view reports it", async () => {
    reportPlatform("Linux x86_64");
    await openMain();
    expect(within(card("Balcão")).getByText("Instalada no macOS/Linux")).toBeInTheDocument();
    expect(within(card("Cozinha")).getByText("Instalada no macOS/Linux")).toBeInTheDocument();
    expect(screen.queryByText("Instalada no Windows")).not.toBeInTheDocument();
    expect(within(card("Impressora térmica")).getByText("USB direto · ESC/POS")).toBeInTheDocument();
  });

  it.each([
    ["Win32", "Windows: impressoras instaladas. macOS e Linux: térmicas USB compatíveis."],
    ["", "Windows: impressoras instaladas. macOS e Linux: térmicas USB compatíveis."],
    ["Linux x86_64", "Linux: impressoras instaladas no sistema (filas do CUPS)."],
  ])("on the platform %j, the printer list's hint says what it lists", async (platform, hint) => {
    reportPlatform(platform);
    await openMain();
    const section = screen.getByRole("heading", { name: "Impressoras disponíveis" }).closest("section")!;
    expect(within(section as HTMLElement).getByText(hint)).toBeInTheDocument();
  });

  it("notes a saved default that is not listed, with no badge on any card", async () => {
    await openMain(saved({ ...BALCAO, system_name: "Antiga", product: "Antiga" }));
    expect(screen.getByText("A impressora padrão não está disponível.")).toBeInTheDocument();
    expect(screen.getByText("Verifique a conexão e atualize a lista para continuar imprimindo.")).toBeInTheDocument();
    expect(screen.queryByText("Padrão")).not.toBeInTheDocument();
  });

  it("asks for a default printer when none is saved, and shows the empty block without printers", async () => {
    await openMain(null, []);
    expect(screen.getByText("Falta só escolher a impressora padrão.")).toBeInTheDocument();
    expect(screen.getByText("Nenhuma impressora encontrada.")).toBeInTheDocument();
    expect(screen.getByText("Conecte a impressora, confira o driver e atualize a lista.")).toBeInTheDocument();
  });
});

describe("loading printers", () => {
  it("shows the list with the default printer's own error when only that call fails", async () => {
    bridge
      .reply("get_session", REGISTERED)
      .reply("list_printers", PRINTERS)
      .fail("get_default_printer", "Erro ao acessar configuração da impressora");
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Não foi possível carregar a impressora padrão. Atualize as impressoras para tentar novamente.",
    );
    expect(screen.getAllByRole("article")).toHaveLength(3);
    expect(screen.getByText("Falta só escolher a impressora padrão.")).toBeInTheDocument();
  });

  it("keeps what each call gave when the other fails on reload", async () => {
    const user = await openMain();
    bridge.fail("list_printers", "Falha no spooler.").reply("get_default_printer", saved(COZINHA));
    await user.click(screen.getByRole("button", { name: "Atualizar" }));

    expect(await screen.findByRole("alert")).toHaveTextContent("Falha no spooler.");
    expect(screen.getAllByRole("article")).toHaveLength(3);
    expect(card("Cozinha")).toHaveClass("is-default");

    bridge.reply("list_printers", [COZINHA]).fail("get_default_printer", "falhou");
    await user.click(screen.getByRole("button", { name: "Atualizar" }));
    await waitFor(() => expect(screen.getAllByRole("article")).toHaveLength(1));
    expect(card("Cozinha")).toHaveClass("is-default");
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Não foi possível carregar a impressora padrão. Atualize as impressoras para tentar novamente.",
    );
  });

  it("reads 'Buscando…' while reloading and shows the fallback for an unsafe error", async () => {
    const user = await openMain();
    bridge.hold("list_printers");
    await user.click(screen.getByRole("button", { name: "Atualizar" }));
    expect(screen.getByRole("button", { name: "Buscando…" })).toBeDisabled();
    expect(enabledButtons()).toEqual([]);
    await act(async () => bridge.reject("list_printers", "x".repeat(400)));
    expect(await screen.findByRole("alert")).toHaveTextContent("Não foi possível localizar as impressoras.");
  });
});

describe("printer edits, saving and testing", () => {
  it("sends the edited mode and width, which survive a reload", async () => {
    const user = await openMain();
    bridge.reply("test_printer", "Impressão de teste enviada para Cozinha.");

    await user.selectOptions(widthOf("Cozinha"), "58");
    await user.selectOptions(modeOf("Cozinha"), "escpos");
    expect(widthOf("Cozinha")).toHaveValue("58");
    expect(modeOf("Cozinha")).toHaveValue("escpos");

    await user.click(screen.getByRole("button", { name: "Atualizar" }));
    await waitFor(() => expect(bridge.callsOf("list_printers")).toHaveLength(2));
    expect(widthOf("Cozinha")).toHaveValue("58");

    await user.click(within(card("Cozinha")).getByRole("button", { name: "Testar impressão" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Impressão de teste enviada para Cozinha.");
    expect(bridge.callsOf("test_printer")).toEqual([
      { printer: { ...COZINHA, print_mode: "escpos", paper_width_mm: 58 } },
    ]);
  });

  it("fixes both values as shown when only one is changed", async () => {
    const user = await openMain(saved(BALCAO, { print_mode: "driver", paper_width_mm: 58 }));
    bridge.reply("set_default_printer", saved(BALCAO, { print_mode: "escpos", paper_width_mm: 58 }));
    await user.selectOptions(modeOf("Balcão"), "escpos");
    await user.click(within(card("Balcão")).getByRole("button", { name: "Salvar configuração" }));
    await screen.findByRole("status");
    expect(bridge.callsOf("set_default_printer")).toEqual([
      { printer: { ...BALCAO, print_mode: "escpos", paper_width_mm: 58 } },
    ]);
  });

  it("saves another printer as the default and moves the badge", async () => {
    const user = await openMain();
    bridge.reply("set_default_printer", saved(COZINHA, { print_mode: "driver", paper_width_mm: 80 }));
    await user.click(within(card("Cozinha")).getByRole("button", { name: "Usar como padrão" }));

    expect(await screen.findByRole("status")).toHaveTextContent("Impressora padrão atualizada.");
    expect(bridge.callsOf("set_default_printer")).toEqual([
      { printer: { ...COZINHA, print_mode: "driver", paper_width_mm: 80 } },
    ]);
    expect(card("Cozinha")).toHaveClass("is-default");
    expect(card("Balcão")).not.toHaveClass("is-default");
    // No longer the saved spooler printer: back to the plain default mode.
    expect(modeOf("Balcão")).toHaveValue("driver");
  });

  it("shows 'Imprimindo…' on the tested card only, with everything else disabled", async () => {
    const user = await openMain();
    bridge.hold("test_printer");
    await user.click(within(card("Cozinha")).getByRole("button", { name: "Testar impressão" }));

    expect(within(card("Cozinha")).getByRole("button", { name: "Imprimindo…" })).toBeDisabled();
    expect(screen.getAllByText("Imprimindo…")).toHaveLength(1);
    expect(enabledButtons()).toEqual([]);
    for (const select of screen.getAllByRole("combobox")) expect(select).toBeDisabled();

    await act(async () => bridge.reject("test_printer", "Impressora offline. Código do Windows: 1801"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Impressora offline. Código do Windows: 1801");
    expect(within(card("Cozinha")).getByRole("button", { name: "Testar impressão" })).toBeEnabled();
  });

  it("shows the action's own text for an unsafe save or test error", async () => {
    const user = await openMain();
    bridge.fail("set_default_printer", "at stack frame 3");
    await user.click(within(card("Cozinha")).getByRole("button", { name: "Usar como padrão" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Não foi possível salvar a impressora padrão.");

    bridge.fail("test_printer", "<script>");
    await user.click(within(card("Cozinha")).getByRole("button", { name: "Testar impressão" }));
    await waitFor(() =>
      expect(screen.getByRole("alert")).toHaveTextContent("Não foi possível imprimir. Verifique a conexão e o papel."),
    );
  });
});

describe("action guard", () => {
  it("ignores clicks that arrive before the page re-renders as busy", async () => {
    await openMain();
    bridge.hold("test_printer").reply("set_default_printer", saved(COZINHA));
    const test = within(card("Cozinha")).getByRole("button", { name: "Testar impressão" });
    const save = within(card("Cozinha")).getByRole("button", { name: "Usar como padrão" });

    act(() => {
      test.click();
      test.click();
      save.click();
    });
    expect(bridge.callsOf("test_printer")).toHaveLength(1);
    expect(bridge.callsOf("set_default_printer")).toHaveLength(0);

    await act(async () => bridge.resolve("test_printer", "Teste enviado."));
    expect(await screen.findByRole("status")).toHaveTextContent("Teste enviado.");
    await userEvent.setup().click(save);
    await waitFor(() => expect(bridge.callsOf("set_default_printer")).toHaveLength(1));
  });
});

describe("main screen", () => {
  it("shows the store, the user and the worker's status", async () => {
    bridge.reply("get_worker_status", {
      state: "ready",
      message: "Pronto para imprimir.",
      last_printed_order: "1042",
    });
    await openMain();
    const cells = screen.getAllByText(/^(Estabelecimento|Responsável|Serviço de impressão)$/);
    expect(cells.map((cell) => cell.closest(".connection-cell")!.textContent)).toEqual([
      "EstabelecimentoLoja Centro",
      "ResponsávelAna Souza",
      "Serviço de impressãoPronto para imprimir.Último pedido: #1042",
    ]);
    expect(screen.getByText("Impressão de pedidos")).toHaveClass("app-label");
  });

  it("falls back to generic names without a store name or user", async () => {
    bridge
      .reply("get_session", { ...REGISTERED, store_name: null, user: null })
      .reply("list_printers", [])
      .reply("get_default_printer", null);
    render(<App />);
    expect(await screen.findByText("Unidade conectada")).toBeInTheDocument();
    expect(screen.getByText("Sua conta")).toBeInTheDocument();
  });

  it.each([
    ["ready", "Conectado", true],
    ["printing", "Conectado", true],
    ["error", "Atenção", false],
    ["printer_missing", "Impressora ausente", false],
    ["printer_required", "Configurar impressora", false],
    ["starting", "Verificando", false],
    ["signed_out", "Verificando", false],
    ["setup", "Verificando", false],
    ["toString", "Verificando", false],
  ])("labels the worker state %s as %s", async (state, label, online) => {
    bridge.reply("get_worker_status", { state, message: `estado ${state}`, last_printed_order: null });
    await openMain();
    await screen.findByText(`estado ${state}`);
    const pill = document.querySelector(".status")!;
    expect(pill).toHaveTextContent(new RegExp(`^${label}$`));
    expect(pill.classList.contains("online")).toBe(online);
  });

  it("logs out to an empty sign-in form, and stays signed in when logout fails", async () => {
    const user = await openMain();
    bridge.fail("logout", "Erro ao acessar sessão");
    await user.click(screen.getByRole("button", { name: "Sair" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Erro ao acessar sessão");
    expect(screen.getAllByRole("article")).toHaveLength(3);

    bridge.hold("logout");
    await user.click(screen.getByRole("button", { name: "Sair" }));
    expect(screen.getByRole("button", { name: "Saindo…" })).toBeDisabled();
    await act(async () => bridge.resolve("logout", null));

    expect(await screen.findByRole("heading", { name: "Bom ter você aqui." })).toBeInTheDocument();
    expect(screen.getByLabelText("E-mail")).toHaveValue("");
    expect(bridge.calls.map((call) => call.name)).not.toContain("clear_default_printer");
  });
});

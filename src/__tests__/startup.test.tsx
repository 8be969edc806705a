import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "../App";
import { bridge } from "./fakeBridge";
import { BALCAO, REGISTERED, SIGNED_IN, SIGNED_OUT, STORES } from "./fixtures";

describe("start-up", () => {
  it("shows the start screen until the session is known, then the sign-in form", async () => {
    bridge.hold("get_session");
    render(<App />);
    expect(screen.getByRole("heading", { name: "Preparando sua impressão." })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("Carregando suas configurações…");

    bridge.resolve("get_session", SIGNED_OUT);
    expect(await screen.findByRole("heading", { name: "Bom ter você aqui." })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Entrar e configurar" })).toBeEnabled();
    expect(bridge.calls.map((call) => call.name)).toEqual(["get_session"]);
  });

  it("offers a retry after get_session fails and starts over when pressed", async () => {
    const user = userEvent.setup();
    bridge.fail("get_session", "Error: stack overflow in session reader");
    render(<App />);

    expect(await screen.findByRole("heading", { name: "Vamos reconectar." })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Não foi possível restaurar a sessão do aplicativo. Tente novamente.",
    );

    bridge.fail("get_session", "Erro ao acessar sessão");
    await user.click(screen.getByRole("button", { name: "Tentar novamente" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Erro ao acessar sessão$/);

    bridge.hold("get_session");
    await user.click(screen.getByRole("button", { name: "Tentar novamente" }));
    expect(screen.getByRole("heading", { name: "Preparando sua impressão." })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    bridge.resolve("get_session", SIGNED_IN);
    bridge.reply("list_stores", STORES);
    expect(await screen.findByRole("heading", { name: "Qual loja vamos conectar?" })).toBeInTheDocument();
    expect(bridge.callsOf("get_session")).toHaveLength(3);
  });

  it("shows the main screen with the printers' error when a registered session cannot list them", async () => {
    bridge
      .reply("get_session", REGISTERED)
      .fail("list_printers", "Falha ao listar impressoras: O serviço de spooler não está em execução. (0x800706BA)")
      .reply("get_default_printer", null);
    render(<App />);

    expect(await screen.findByRole("heading", { name: "Seus pedidos, no papel." })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Falha ao listar impressoras: O serviço de spooler não está em execução. (0x800706BA)",
    );
    expect(screen.getByText("Nenhuma impressora encontrada.")).toBeInTheDocument();
  });

  it("falls back to the printers' start-up text when the error is not fit to show", async () => {
    bridge
      .reply("get_session", REGISTERED)
      .fail("list_printers", { code: 5 })
      .reply("get_default_printer", null);
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Não foi possível consultar as impressoras. Verifique o serviço de impressão e clique em Atualizar.",
    );
  });

  it("keeps a signed-in session on the store choice when the stores fail", async () => {
    bridge.reply("get_session", SIGNED_IN).fail("list_stores", "<html>502 Bad Gateway</html>");
    render(<App />);

    expect(await screen.findByRole("heading", { name: "Qual loja vamos conectar?" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Não foi possível carregar as unidades. Tente novamente ou saia da conta.",
    );
    expect(screen.getByText("Nenhuma unidade disponível.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sair da conta" })).toBeEnabled();
  });

  it("restores a registered session with its printers and the saved default", async () => {
    bridge
      .reply("get_session", REGISTERED)
      .reply("list_printers", [BALCAO])
      .reply("get_default_printer", { ...BALCAO, print_mode: "driver", paper_width_mm: 58 });
    render(<App />);

    const card = (await screen.findByRole("heading", { name: "Balcão" })).closest("article")!;
    expect(within(card).getByText("Padrão")).toBeInTheDocument();
    expect(within(card).getByLabelText("Largura do papel")).toHaveValue("58");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });
});

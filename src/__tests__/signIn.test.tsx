import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "../App";
import { bridge } from "./fakeBridge";
import { PRINTERS, REGISTERED, SIGNED_IN, SIGNED_OUT, STORES, USER } from "./fixtures";

async function openSignIn() {
  bridge.reply("get_session", SIGNED_OUT);
  render(<App />);
  await screen.findByRole("heading", { name: "Bom ter você aqui." });
  return userEvent.setup();
}

async function openStoreChoice(stores = STORES) {
  bridge.reply("get_session", SIGNED_IN).reply("list_stores", stores);
  render(<App />);
  await screen.findByRole("heading", { name: "Qual loja vamos conectar?" });
  return userEvent.setup();
}

const emailField = () => screen.getByLabelText("E-mail");
const passwordField = () => screen.getByLabelText("Senha");
const storeRadio = (name: string) => screen.getByRole("radio", { name });
const connectButton = () => screen.getByRole("button", { name: /Conectar este computador|Conectando…/ });

describe("sign-in", () => {
  it("sends the trimmed e-mail and the password as typed, then shows the store choice", async () => {
    const user = await openSignIn();
    bridge.hold("login").reply("list_stores", STORES);

    await user.type(emailField(), "  ana@loja.com ");
    await user.type(passwordField(), " segredo 1 ");
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));

    expect(screen.getByRole("button", { name: "Entrando…" })).toBeDisabled();
    expect(emailField()).toBeDisabled();
    expect(passwordField()).toBeDisabled();
    expect(bridge.callsOf("login")).toEqual([{ email: "ana@loja.com", password: " segredo 1 " }]);

    bridge.resolve("login", SIGNED_IN);
    expect(await screen.findByRole("heading", { name: "Qual loja vamos conectar?" })).toBeInTheDocument();
    const userBox = screen.getByText(USER.name).closest(".user-box")!;
    expect(userBox).toHaveTextContent(USER.email);
    expect(bridge.callsOf("list_stores")).toHaveLength(1);
  });

  it("keeps both fields and shows the command's text when login fails", async () => {
    const user = await openSignIn();
    bridge.fail("login", "E-mail ou senha inválidos.");

    await user.type(emailField(), "ana@loja.com");
    await user.type(passwordField(), "errada");
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));

    expect(await screen.findByRole("alert")).toHaveTextContent("E-mail ou senha inválidos.");
    expect(emailField()).toHaveValue("ana@loja.com");
    expect(passwordField()).toHaveValue("errada");
    expect(screen.getByRole("button", { name: "Entrar e configurar" })).toBeEnabled();
  });

  it("replaces an unsafe login error with its own text", async () => {
    const user = await openSignIn();
    bridge.fail("login", "Authorization: Bearer abc.def");
    await user.type(emailField(), "ana@loja.com");
    await user.type(passwordField(), "x");
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Não foi possível entrar. Confira seus dados e a conexão.",
    );
  });

  it("does not submit while a field is empty or the e-mail is not an address", async () => {
    const user = await openSignIn();
    await user.type(emailField(), "ana");
    await user.type(passwordField(), "x");
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));
    await user.clear(emailField());
    await user.type(emailField(), "ana@loja.com");
    await user.clear(passwordField());
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));
    expect(bridge.callsOf("login")).toHaveLength(0);
    expect(emailField()).toHaveAttribute("maxlength", "254");
    expect(passwordField()).toHaveAttribute("maxlength", "128");
  });

  it("is signed in with the stores' error when the store list fails after login", async () => {
    const user = await openSignIn();
    bridge.reply("login", SIGNED_IN).fail("list_stores", "Sessão expirada. Entre novamente.");
    await user.type(emailField(), "ana@loja.com");
    await user.type(passwordField(), "certa");
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));

    expect(await screen.findByRole("heading", { name: "Qual loja vamos conectar?" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Sessão expirada. Entre novamente.");
  });

  it("toggles the password's visibility", async () => {
    const user = await openSignIn();
    const toggle = screen.getByRole("button", { name: "Mostrar senha" });
    expect(passwordField()).toHaveAttribute("type", "password");
    expect(toggle).toHaveAttribute("aria-pressed", "false");
    expect(toggle).toHaveAttribute("type", "button");

    await user.click(toggle);
    expect(passwordField()).toHaveAttribute("type", "text");
    expect(screen.getByRole("button", { name: "Ocultar senha" })).toHaveAttribute("aria-pressed", "true");
    expect(bridge.callsOf("login")).toHaveLength(0);
  });

  it("stays on the store choice when logout fails and starts an empty form after logout", async () => {
    const user = await openSignIn();
    bridge.reply("login", SIGNED_IN).reply("list_stores", STORES);
    await user.type(emailField(), "ana@loja.com");
    await user.type(passwordField(), "certa");
    await user.click(screen.getByRole("button", { name: "Mostrar senha" }));
    await user.click(screen.getByRole("button", { name: "Entrar e configurar" }));
    await screen.findByRole("heading", { name: "Qual loja vamos conectar?" });

    bridge.fail("logout", "Erro ao acessar sessão");
    await user.click(screen.getByRole("button", { name: "Sair da conta" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Erro ao acessar sessão");
    expect(screen.getByRole("heading", { name: "Qual loja vamos conectar?" })).toBeInTheDocument();
    expect(screen.getAllByRole("radio")).toHaveLength(2);

    bridge.reply("logout", null);
    await user.click(screen.getByRole("button", { name: "Sair da conta" }));
    expect(await screen.findByRole("heading", { name: "Bom ter você aqui." })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(emailField()).toHaveValue("");
    expect(passwordField()).toHaveValue("");
    expect(passwordField()).toHaveAttribute("type", "password");
  });
});

describe("store choice", () => {
  it("selects the only store and enables the connection", async () => {
    await openStoreChoice([STORES[0]]);
    expect(storeRadio("Loja Centro")).toBeChecked();
    expect(storeRadio("Loja Centro").closest("label")).toHaveClass("selected");
    expect(connectButton()).toBeEnabled();
  });

  it("shows the empty block and keeps the connection disabled without stores", async () => {
    await openStoreChoice([]);
    expect(screen.getByText("Nenhuma unidade disponível.")).toBeInTheDocument();
    expect(screen.getByText("Verifique suas permissões no painel de gestão.")).toBeInTheDocument();
    expect(connectButton()).toBeDisabled();
  });

  it("keeps a listed choice on reload and drops one that is gone", async () => {
    const user = await openStoreChoice();
    expect(screen.getAllByRole("radio").map((radio) => radio.getAttribute("value"))).toEqual(["s1", "s2"]);
    expect(connectButton()).toBeDisabled();

    await user.click(storeRadio("Loja Praia"));
    expect(storeRadio("Loja Praia").closest("label")).toHaveClass("selected");
    expect(connectButton()).toBeEnabled();

    bridge.reply("list_stores", [...STORES, { id: "s3", tenantId: "t1", name: "Loja Norte" }]);
    await user.click(screen.getByRole("button", { name: "Atualizar lojas" }));
    await screen.findByRole("radio", { name: "Loja Norte" });
    expect(storeRadio("Loja Praia")).toBeChecked();

    bridge.reply("list_stores", [STORES[0], { id: "s3", tenantId: "t1", name: "Loja Norte" }]);
    await user.click(screen.getByRole("button", { name: "Atualizar lojas" }));
    await waitFor(() => expect(screen.queryByRole("radio", { name: "Loja Praia" })).not.toBeInTheDocument());
    expect(screen.getAllByRole("radio").filter((radio) => (radio as HTMLInputElement).checked)).toEqual([]);
    expect(connectButton()).toBeDisabled();

    bridge.reply("list_stores", [STORES[1]]);
    await user.click(screen.getByRole("button", { name: "Atualizar lojas" }));
    await waitFor(() => expect(storeRadio("Loja Praia")).toBeChecked());
  });

  it("shows the reload's failure and keeps the list", async () => {
    const user = await openStoreChoice();
    bridge.fail("list_stores", "SELECT failed");
    await user.click(screen.getByRole("button", { name: "Atualizar lojas" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Não foi possível atualizar as lojas.");
    expect(screen.getAllByRole("radio")).toHaveLength(2);
  });
});

describe("registration", () => {
  it("registers the chosen store and shows the main screen with the success text", async () => {
    const user = await openStoreChoice();
    bridge
      .hold("register_agent")
      .reply("list_printers", PRINTERS)
      .reply("get_default_printer", null);
    await user.click(storeRadio("Loja Praia"));
    await user.click(connectButton());

    expect(screen.getByRole("button", { name: "Conectando…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Atualizar lojas" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Sair da conta" })).toBeDisabled();
    expect(storeRadio("Loja Centro")).toBeDisabled();

    const platform = navigator.platform;
    expect(bridge.callsOf("register_agent")).toEqual([
      {
        storeId: "s2",
        name: "Pelmar Print",
        deviceName: platform || "Computador",
        os: platform || null,
        appVersion: "0.1.0",
      },
    ]);
    bridge.resolve("register_agent", { ...REGISTERED, store_id: "s2", store_name: "Loja Praia" });

    expect(await screen.findByRole("heading", { name: "Seus pedidos, no papel." })).toBeInTheDocument();
    expect(await screen.findByRole("status")).toHaveTextContent(
      "Computador conectado. Escolha sua impressora padrão.",
    );
    const card = screen.getByText("Estabelecimento").closest<HTMLElement>(".connection-cell")!;
    expect(within(card).getByText("Loja Praia")).toBeInTheDocument();
    expect(screen.getAllByRole("article")).toHaveLength(3);
  });

  it("stays registered with the printers' error and no success text when they fail", async () => {
    const user = await openStoreChoice([STORES[0]]);
    bridge
      .reply("register_agent", REGISTERED)
      .fail("list_printers", "Falha ao listar impressoras: acesso negado. (0x80070005)")
      .reply("get_default_printer", null);
    await user.click(connectButton());

    expect(await screen.findByRole("heading", { name: "Seus pedidos, no papel." })).toBeInTheDocument();
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Falha ao listar impressoras: acesso negado. (0x80070005)",
    );
    expect(screen.queryByText("Computador conectado. Escolha sua impressora padrão.")).not.toBeInTheDocument();
  });

  it("shows the registration's error and stays on the store choice", async () => {
    const user = await openStoreChoice([STORES[0]]);
    bridge.fail("register_agent", new Error("boom"));
    await user.click(connectButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Não foi possível conectar a unidade. Tente novamente.",
    );
    expect(connectButton()).toBeEnabled();
  });
});

// Drives the built page in Chromium, served with the shell's content security
// policy and a scripted bridge, at the window's size and at a narrow width.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startStaticServer } from "./staticServer.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const DIST = join(ROOT, "dist");
const SHOTS = join(ROOT, "screenshots");
const CHROMIUM = process.env.PELMAR_CHROMIUM ?? "/usr/bin/chromium";

const USER = { id: "u1", name: "Ana Souza", email: "ana@loja.com" };
const SIGNED_OUT = {
  authenticated: false, registered: false, user: null,
  tenant_id: null, store_id: null, agent_id: null, store_name: null,
};
const SIGNED_IN = { ...SIGNED_OUT, authenticated: true, user: USER };
const REGISTERED = {
  authenticated: true, registered: true, user: USER,
  tenant_id: "t1", store_id: "s1", agent_id: "a1", store_name: "Loja Centro",
};
const STORES = [
  { id: "s1", tenantId: "t1", name: "Loja Centro" },
  { id: "s2", tenantId: "t1", name: "Loja Praia" },
  { id: "s3", tenantId: "t1", name: "Quiosque Shopping Norte" },
];
const spooler = (name) => ({
  system_name: name, product: name, manufacturer: null, vendor_id: 0, product_id: 0,
  serial_number: null, interface_number: 0, endpoint_out: 0,
  connection_type: "windows_spooler", print_mode: null, paper_width_mm: null,
});
const PRINTERS = [
  spooler("EPSON TM-T20X Balcão"),
  spooler("Cozinha"),
  {
    system_name: null, product: null, manufacturer: null, vendor_id: 1208, product_id: 514,
    serial_number: "X5E1234", interface_number: 0, endpoint_out: 1,
    connection_type: "usb", print_mode: null, paper_width_mm: null,
  },
];
const SAVED_DEFAULT = {
  system_name: "EPSON TM-T20X Balcão", connection_type: "windows_spooler", print_mode: "escpos",
  paper_width_mm: 80, vendor_id: 0, product_id: 0, serial_number: null, manufacturer: null,
  product: "EPSON TM-T20X Balcão",
};

// Each reply is { value }, { error } or "never" (the call stays unanswered).
const SCENARIOS = {
  "start-loading": { replies: { get_session: "never" } },
  "start-failed": { replies: { get_session: { error: "Erro ao acessar sessão" } } },
  "outside-shell": { shell: false, replies: {} },
  "sign-in": {
    replies: {
      get_session: { value: SIGNED_OUT },
      login: { value: SIGNED_IN },
      list_stores: { value: STORES },
    },
  },
  "store-choice": {
    replies: { get_session: { value: SIGNED_IN }, list_stores: { value: STORES } },
  },
  main: {
    // The texts of the Windows build; WebKitGTK and this Chromium report "Linux x86_64".
    platform: "Win32",
    replies: {
      get_session: { value: REGISTERED },
      list_printers: { value: PRINTERS },
      get_default_printer: { value: SAVED_DEFAULT },
      get_worker_status: {
        value: { state: "ready", message: "Pronto para imprimir.", last_printed_order: "1042" },
      },
      test_printer: { error: "Impressora offline. Código do Windows: 1801" },
    },
  },
  "main-no-default": {
    platform: "Linux x86_64",
    replies: {
      get_session: { value: REGISTERED },
      list_printers: { value: [] },
      get_default_printer: { value: null },
      get_worker_status: {
        value: { state: "printer_required", message: "Escolha a impressora padrão.", last_printed_order: null },
      },
    },
  },
};

function installStubBridge({ shell, replies, platform }) {
  if (platform !== undefined) {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => platform, configurable: true });
  }
  window.__bridgeCalls = [];
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  if (shell === false) return;
  window.__PELMAR_SHELL__ = true;
  window.__PELMAR_INVOKE__ = (name, args) => {
    window.__bridgeCalls.push({ name, args });
    const reply = replies[name];
    if (reply === "never") return new Promise(() => {});
    if (!reply) return Promise.reject(`no scripted answer for ${name}`);
    if ("error" in reply) return Promise.reject(reply.error);
    return Promise.resolve(structuredClone(reply.value));
  };
}

const VIEWPORTS = [
  { label: "1080", width: 1080, height: 760 },
  { label: "700", width: 700, height: 760 },
];

let browser;
let server;

before(async () => {
  assert.ok(existsSync(join(DIST, "index.html")), "dist/ is missing: build the page first");
  mkdirSync(SHOTS, { recursive: true });
  server = await startStaticServer(DIST);
  // launch() gives every run a fresh temporary profile.
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// One context per viewport: a new page in it opens much faster than a new context.
const contexts = new Map();
async function contextFor(viewport) {
  if (!contexts.has(viewport.label)) {
    contexts.set(
      viewport.label,
      await browser.newContext({ viewport: { width: viewport.width, height: viewport.height } }),
    );
  }
  return contexts.get(viewport.label);
}

async function openScenario(name, viewport, options = {}) {
  const page = await (await contextFor(viewport)).newPage();
  await page.emulateMedia({ reducedMotion: options.reducedMotion ?? "no-preference" });
  const problems = [];
  const foreignRequests = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("request", (request) => {
    if (!request.url().startsWith(server.origin + "/") || request.resourceType() === "font") {
      foreignRequests.push(`${request.resourceType()} ${request.url()}`);
    }
  });
  if (options.fakeClock) await page.clock.install();
  await page.addInitScript(installStubBridge, SCENARIOS[name]);
  await page.goto(server.origin + "/");
  return {
    page,
    async finish(shot) {
      await page.waitForLoadState("networkidle");
      if (shot) await page.screenshot({ path: join(SHOTS, `${shot}-${viewport.label}.png`), fullPage: true });
      const violations = await page.evaluate(() => window.__cspViolations);
      await page.close();
      assert.deepEqual(problems, [], "console errors");
      assert.deepEqual(violations, [], "policy violations");
      assert.deepEqual(foreignRequests, [], "requests outside the page's own files");
    },
  };
}

test("the built document loads one module script and one style sheet, nothing inline", () => {
  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const files = readdirSync(join(DIST, "assets"));
  const assets = [files.find((file) => file.endsWith(".css")), files.find((file) => file.endsWith(".js"))];
  assert.equal(files.length, 2);
  assert.match(assets[0] ?? "", /^index-[\w-]+\.css$/);
  assert.match(assets[1] ?? "", /^index-[\w-]+\.js$/);
  assert.match(html, /<html lang="pt-BR">/);
  assert.match(html, /<meta charset="UTF-8" \/>/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  assert.match(html, /<title>Pelmar Print · Impressão de pedidos<\/title>/);
  assert.match(html, /<link rel="icon" type="image\/svg\+xml" href="\/pelmar-icon.svg" \/>/);
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], new RegExp(`type="module".*src="/assets/${assets[1]}"`));
  assert.equal(scripts[0][2].trim(), "");
  assert.match(html, new RegExp(`<link rel="stylesheet"[^>]*href="/assets/${assets[0]}"`));
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  assert.ok(!/\son[a-z]+=/i.test(html), "no inline event handlers");
  assert.ok(!/<style\b/i.test(html), "no inline style sheet");
  assert.ok(existsSync(join(DIST, "pelmar-icon.svg")));
});

const visibleText = (page, text) => page.getByText(text, { exact: true }).first().isVisible();

// Rows of [selector, computed style property, expected value]; each selector's first match.
async function assertStyles(page, rows) {
  for (const [selector, property, expected] of rows) {
    const actual = await page.locator(selector).first().evaluate(
      (element, name) => getComputedStyle(element)[name],
      property,
    );
    assert.equal(actual, expected, `${selector} ${property}`);
  }
}

const SIGN_IN_STYLES = [
  [".brand-mark", "width", "36px"],
  [".brand-mark", "height", "37px"],
  [".brand-word", "fontSize", "28px"],
  [".auth-card .eyebrow", "fontSize", "10px"],
  [".auth-card .eyebrow", "color", "rgb(226, 72, 27)"],
  [".auth-card", "borderTopLeftRadius", "18px"],
  [".auth-card h2", "fontSize", "28px"],
  [".steps h3", "fontSize", "15px"],
  [".step-number", "width", "29px"],
  [".step-number", "color", "rgb(101, 118, 99)"],
  ["#login-email", "height", "43px"],
  ["#login-email", "fontSize", "13px"],
];

// Radio buttons and selects are drawn by the page in every engine.
const STORE_CHOICE_STYLES = [
  [".store-option input", "appearance", "none"],
  [".store-option input", "width", "14px"],
  [".store-option input", "borderTopColor", "rgb(99, 118, 129)"],
  [".store-option.selected input", "borderTopColor", "rgb(226, 72, 27)"],
  [".store-option.selected input", "borderTopWidth", "2px"],
];

const MAIN_STYLES = [
  [".status.online", "color", "rgb(82, 116, 91)"],
  [".status-dot", "width", "6px"],
  [".connection-card", "borderTopLeftRadius", "13px"],
  [".section-header h2", "fontSize", "19px"],
  [".printer-card h3", "fontSize", "15px"],
  [".printer-card.is-default", "backgroundColor", "rgb(255, 250, 245)"],
  [".badge", "color", "rgb(177, 67, 30)"],
  [".printer-actions button", "minHeight", "37px"],
  [".printer-actions button", "fontSize", "11px"],
  ["select", "fontSize", "11px"],
  ["select", "appearance", "none"],
  ["select", "backgroundColor", "rgb(250, 252, 251)"],
  ["button.secondary", "transitionDuration", "0.15s"],
];

test("the sign-in form fits the window's minimum size without scrolling", async () => {
  const { page, finish } = await openScenario("sign-in", { label: "640", width: 640, height: 540 });
  await page.getByRole("heading", { name: "Bom ter você aqui." }).waitFor();
  const height = await page.evaluate(() => [document.documentElement.scrollHeight, innerHeight]);
  assert.equal(height[0], height[1], "page height and window height");
  await finish("sign-in-minimum");
});

for (const viewport of VIEWPORTS) {
  describe(`at ${viewport.width}×${viewport.height}`, () => {
    test("start screen while loading", async () => {
      const { page, finish } = await openScenario("start-loading", viewport);
      await page.getByRole("heading", { name: "Preparando sua impressão." }).waitFor();
      assert.equal(await page.getByRole("status").textContent(), "Carregando suas configurações…");
      assert.ok(await visibleText(page, "Sua operação, bem resolvida."));
      // The icon file's own size. WebKit reports a sized SVG image's laid-out
      // size as its naturalWidth, so the file is read apart from the layout.
      const natural = await page.locator("img.brand-mark").evaluate(async (image) => {
        const file = new Image();
        file.src = image.currentSrc;
        await file.decode();
        return [file.naturalWidth, file.naturalHeight];
      });
      assert.deepEqual(natural, [64, 64]);
      assert.equal(await page.title(), "Pelmar Print · Impressão de pedidos");
      await finish("start-loading");
    });

    test("start screen after a failed start-up", async () => {
      const { page, finish } = await openScenario("start-failed", viewport);
      await page.getByRole("heading", { name: "Vamos reconectar." }).waitFor();
      assert.equal(await page.getByRole("alert").textContent(), "Erro ao acessar sessão");
      assert.ok(await page.getByRole("button", { name: "Tentar novamente" }).isVisible());
      await finish("start-failed");
    });

    test("start screen outside the shell", async () => {
      const { page, finish } = await openScenario("outside-shell", viewport);
      await page.getByRole("heading", { name: "Vamos reconectar." }).waitFor();
      assert.equal(
        await page.getByRole("alert").textContent(),
        "Abra o Pelmar Print instalado no computador para acessar as impressoras.",
      );
      assert.equal(await page.getByRole("button").count(), 0);
      await finish("outside-shell");
    });

    test("sign-in form", async () => {
      const { page, finish } = await openScenario("sign-in", viewport);
      await page.getByRole("heading", { name: "Bom ter você aqui." }).waitFor();
      for (const text of ["PRONTO PARA COMEÇAR", "Entre com sua conta Pelmar para configurar a impressão.", "Entrar e configurar"]) {
        assert.ok(await visibleText(page, text), text);
      }
      const columns = await page.locator(".auth-page").evaluate(
        (element) => getComputedStyle(element).gridTemplateColumns.split(" ").length,
      );
      const introShown = await page.getByText("Entre na sua conta", { exact: true }).isVisible();
      if (viewport.width > 720) {
        assert.equal(columns, 2);
        assert.ok(introShown);
        for (const text of ["PELMAR · IMPRESSÃO", "O pedido chega.", "A impressão acontece.", "Use o mesmo acesso do painel de gestão."]) {
          assert.ok(await page.getByText(text).first().isVisible(), text);
        }
      } else {
        assert.equal(columns, 1);
        assert.ok(!introShown, "the left column shows only the brand");
        assert.ok(await page.locator(".auth-intro .brand").isVisible());
      }
      const submit = page.getByRole("button", { name: "Entrar e configurar" });
      assert.equal(await submit.evaluate((button) => getComputedStyle(button).backgroundColor), "rgb(226, 72, 27)");
      await assertStyles(page, SIGN_IN_STYLES);
      await page.screenshot({ path: join(SHOTS, `sign-in-${viewport.label}.png`), fullPage: true });

      await page.getByLabel("E-mail", { exact: true }).fill("  ana@loja.com ");
      await page.getByLabel("Senha", { exact: true }).fill(" segredo ");
      await submit.click();
      await page.getByRole("heading", { name: "Qual loja vamos conectar?" }).waitFor();
      const calls = await page.evaluate(() => window.__bridgeCalls.filter((call) => call.name === "login"));
      assert.deepEqual(calls, [{ name: "login", args: { email: "ana@loja.com", password: " segredo " } }]);
      await finish();
    });

    test("store choice", async () => {
      const { page, finish } = await openScenario("store-choice", viewport);
      await page.getByRole("heading", { name: "Qual loja vamos conectar?" }).waitFor();
      for (const text of ["SEU ESTABELECIMENTO", "Selecione a unidade que vai usar este computador.", "Estabelecimentos disponíveis", "Ana Souza", "ana@loja.com", "Atualizar lojas", "Sair da conta"]) {
        assert.ok(await visibleText(page, text), text);
      }
      const connect = page.getByRole("button", { name: "Conectar este computador" });
      assert.ok(await connect.isDisabled());
      await page.getByText("Loja Praia", { exact: true }).click();
      assert.ok(await page.getByRole("radio", { name: "Loja Praia" }).isChecked());
      assert.ok(await connect.isEnabled());
      assert.equal(
        await page.locator(".store-option.selected").evaluate((option) => getComputedStyle(option).borderColor),
        "rgb(226, 72, 27)",
      );
      await assertStyles(page, STORE_CHOICE_STYLES);
      // Nothing but the card's padding below its last row (WebKit once added
      // blank space under the store group).
      const gap = await page.locator(".auth-card").evaluate((card) => {
        const padding = parseFloat(getComputedStyle(card).paddingBottom);
        const border = parseFloat(getComputedStyle(card).borderBottomWidth);
        const last = card.querySelector(".store-actions").getBoundingClientRect().bottom;
        return Math.round(card.getBoundingClientRect().bottom - border - padding - last);
      });
      assert.equal(gap, 0);
      await finish("store-choice");
    });

    test("main screen", async () => {
      const { page, finish } = await openScenario("main", viewport);
      await page.getByRole("heading", { name: "Seus pedidos, no papel." }).waitFor();
      await page.getByText("Último pedido: #1042").waitFor();
      for (const text of [
        "DA TELA PARA SUA EQUIPE",
        "Escolha uma impressora e deixe a operação fluir.",
        "Loja Centro",
        "Ana Souza",
        "Pronto para imprimir.",
        "Impressoras disponíveis",
        "Windows: impressoras instaladas. macOS e Linux: térmicas USB compatíveis.",
        "Conectado",
        "Padrão",
        "Impressora térmica",
        "USB direto · ESC/POS",
        "Ao fechar a janela, a impressão continua em segundo plano. Para encerrar o aplicativo, use o ícone da Pelmar na bandeja do sistema.",
      ]) {
        assert.ok(await visibleText(page, text), text);
      }
      await assertStyles(page, [
        ...MAIN_STYLES,
        [".content > h1", "fontSize", viewport.width > 720 ? "32px" : "28px"],
      ]);
      const connectionColumns = await page.locator(".connection-card").evaluate(
        (element) => getComputedStyle(element).gridTemplateColumns.split(" ").length,
      );
      assert.equal(connectionColumns, viewport.width > 1000 ? 3 : 2);
      assert.equal(await page.locator(".printer-card").count(), 3);
      assert.equal(await page.locator(".printer-card.is-default").count(), 1);
      assert.equal(await page.locator(".setup-note").count(), 0);
      assert.equal(await page.locator(".status.online").count(), 1);

      const labelShown = await page.locator(".app-label").isVisible();
      const configWidth = await page.locator(".printer-config").first().evaluate((element) => element.getBoundingClientRect().width);
      const cardWidth = await page.locator(".printer-card").first().evaluate((element) => element.getBoundingClientRect().width);
      if (viewport.width > 1000) {
        assert.ok(labelShown);
        assert.equal(Math.round(configWidth), 310);
      } else {
        assert.equal(labelShown, viewport.width > 720);
        assert.ok(configWidth > cardWidth * 0.8, "the configuration takes the card's width");
      }

      const usb = page.locator(".printer-card", { hasText: "Impressora térmica" });
      await usb.getByText("Dados do dispositivo").click();
      assert.ok(await usb.getByText("USB 04b8:0202").isVisible());
      assert.ok(await usb.getByLabel("Modo de impressão").isDisabled());
      await page.screenshot({ path: join(SHOTS, `main-${viewport.label}.png`), fullPage: true });

      await page.locator(".printer-card", { hasText: "Cozinha" }).getByRole("button", { name: "Testar impressão" }).click();
      await page.getByRole("alert").waitFor();
      assert.equal(await page.getByRole("alert").textContent(), "Impressora offline. Código do Windows: 1801");
      await finish("main-error");
    });

    test("main screen without printers or a default", async () => {
      const { page, finish } = await openScenario("main-no-default", viewport, { reducedMotion: "reduce" });
      await page.getByText("Escolha a impressora padrão.").waitFor();
      for (const text of [
        "Falta só escolher a impressora padrão.",
        "Nenhuma impressora encontrada.",
        "Configurar impressora",
        "Linux: impressoras instaladas no sistema (filas do CUPS).",
      ]) {
        assert.ok(await visibleText(page, text), text);
      }
      const transition = await page.getByRole("button", { name: "Atualizar" }).evaluate(
        (button) => getComputedStyle(button).transitionDuration,
      );
      assert.equal(transition, "0s");
      await finish("main-empty");
    });
  });
}

// An idle window costs what its polls cost: equal status answers leave the
// document as it is, and nothing animates meanwhile.
test("an idle main screen leaves the document alone between equal status answers", async () => {
  const { page, finish } = await openScenario("main", VIEWPORTS[0], { fakeClock: true });
  await page.getByText("Último pedido: #1042").waitFor();
  await page.evaluate(() => {
    window.__mutations = [];
    new MutationObserver((records) => window.__mutations.push(...records.map((r) => `${r.type} ${r.target.nodeName}`)))
      .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const statusCalls = () => page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === "get_worker_status").length);
  const before = await statusCalls();
  await page.clock.runFor(9_500);
  assert.equal(await statusCalls(), before + 3);
  const idle = await page.evaluate(() => ({
    mutations: window.__mutations,
    animations: document.getAnimations().length,
  }));
  assert.deepEqual(idle, { mutations: [], animations: 0 });
  await finish();
});

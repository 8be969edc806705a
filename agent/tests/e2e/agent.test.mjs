// The whole road of a store through the real program, in its window, and
// again when things go wrong: the page as the operator sees it, the service as
// the ordering service sees it, and the paper as the capture queues hold it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { join } from "node:path";

import {
  AgentRun,
  DEMO,
  Desktop,
  PDF,
  RAW,
  STORE,
  captureText,
  captures,
  cups,
  cupsServer,
  env,
  expectedReceipt,
  newCaptures,
  pdfOf,
  pdfText,
  printedCodes,
  service,
  sleep,
  waitFor,
  waitForJobState,
} from "./harness.mjs";
import { Page } from "./page.mjs";
import { killRunningDrivers } from "./webdriver.mjs";

const screens = join(env.out, "screens");
const PAUSE_MS = 3000;
// A pass, the pause after it and the next pass, with room for a loaded machine.
const TWO_PASSES_MS = 2 * PAUSE_MS + 4000;

const TEXT = {
  signInHeading: "Bom ter você aqui.",
  storeHeading: "Qual loja vamos conectar?",
  mainHeading: "Seus pedidos, no papel.",
  unauthorized: "Sua sessão expirou ou os dados de acesso são inválidos. Entre novamente.",
  serviceFailed: "Não foi possível concluir a operação na API. Tente novamente.",
  claimedElsewhere: "Este pedido já foi reservado por outro agente.",
  ready: "Pronto para imprimir.",
  printerRequired: "Escolha a impressora padrão.",
  printerMissing: "Conecte a impressora padrão.",
  printFailed: "Falha de impressão. Verifique a impressora.",
};

let desktop;

before(async () => {
  desktop = await Desktop.start();
});

after(() => {
  killRunningDrivers();
  return desktop?.stop();
});

// The byte order of lower-cased names, as the printer list is sorted.
function byName(a, b) {
  const ka = Buffer.from(a.toLowerCase());
  const kb = Buffer.from(b.toLowerCase());
  return Buffer.compare(ka, kb);
}

async function cupsQueues() {
  const { stdout } = await cups("lpstat", "-e");
  return stdout.split("\n").map((s) => s.trim()).filter(Boolean).sort(byName);
}

function lines(text) {
  return text.split("\n").map((s) => s.trim().replace(/\s+/g, " ")).filter(Boolean);
}

async function signIn(page, password = DEMO.password) {
  await page.fill("#login-email", DEMO.email);
  await page.fill("#login-password", password);
  await page.click("Entrar e configurar");
}

async function register(page) {
  await page.waitText("h2", TEXT.storeHeading);
  await (await page.session.findByText(".store-option", STORE.name)).click();
  await page.click("Conectar este computador");
  await page.waitText("h1", TEXT.mainHeading);
}

async function makeDefault(page, name, choice) {
  await page.choose(name, choice);
  await page.cardAction(name, "Usar como padrão");
  await page.waitText(".alert.success", "Impressora padrão atualizada.");
}

// The one receipt printed since `before` is the order `code`, on the raw queue.
async function assertOnPaper(before, code) {
  const printed = newCaptures(before);
  assert.deepEqual(printed.map((c) => c.queue), [RAW]);
  assert.match(await captureText(printed[0]), new RegExp(`PEDIDO #${code}\\b`));
}

// Jobs as the service holds them, with their order code.
async function jobsByCode() {
  return Object.fromEntries((await service.jobs()).map((j) => [j.job.payload.code, j]));
}

// After every case: no order is on paper twice, and every job one of our
// agents claimed was reported exactly once, printed only when on paper.
async function assertInvariant(ourAgents) {
  await waitFor("every claim of ours to be closed", async () =>
    (await service.jobs()).every((j) => j.state !== "printing" || !ourAgents.includes(j.claimedBy)),
  { timeout: 10000 });
  const onPaper = new Map();
  for (const { code, file } of await printedCodes()) onPaper.set(code, [...(onPaper.get(code) ?? []), file]);
  for (const [code, files] of onPaper) assert.equal(files.length, 1, `order ${code} printed ${files.length} times: ${files}`);

  const events = await service.events();
  const jobs = await service.jobs();
  const claims = events.filter((e) => e.action === "printing" && e.status === 200 && ourAgents.includes(e.agentId));
  for (const claim of claims) {
    const reports = events.filter(
      (e) => e.jobId === claim.jobId && e.agentId === claim.agentId && (e.action === "printed" || e.action === "failed"),
    );
    assert.equal(reports.length, 1, `job ${claim.jobId}: ${reports.length} reports`);
    const code = jobs.find((j) => j.id === claim.jobId).job.payload.code;
    const expected = reports[0].action === "printed" ? 1 : 0;
    assert.equal(onPaper.get(code)?.length ?? 0, expected, `order ${code} reported ${reports[0].action}`);
  }
}

test("the road: sign in, register, choose the printer, print orders, hide, restart, sign out", { timeout: 240000 }, async (t) => {
  const dataHome = join(env.out, "road-data");
  let agent = await AgentRun.start(dataHome);
  let page = new Page(agent.session, screens);
  const ours = [];
  // Each step stands on the one before: the road stops at the first failure.
  const step = async (name, fn) => {
    let passed = false;
    await t.test(name, async () => {
      await fn();
      passed = true;
    });
    if (!passed) throw new Error(`the road stops at: ${name}`);
  };

  try {
    await step("1. first start: sign-in; a wrong password is refused and the fields keep their text", async () => {
      await page.waitText("h2", TEXT.signInHeading);
      await page.screenshot("01-sign-in");
      await signIn(page, "senha-errada");
      await page.waitText(".alert.error", TEXT.unauthorized);
      assert.equal(await page.heading(), TEXT.signInHeading);
      assert.equal(await page.value("#login-email"), DEMO.email);
      assert.equal(await page.value("#login-password"), "senha-errada");
      const logins = (await service.requests()).filter((r) => r.target === "/api/v1/print-agent/login");
      assert.deepEqual(logins.map((r) => [r.status, JSON.parse(r.body)]), [[401, { email: DEMO.email, password: "senha-errada" }]]);
      await page.screenshot("02-sign-in-wrong-password");
    });

    await step("2. the demo account signs in, chooses a store and registers this computer", async () => {
      await signIn(page);
      await page.waitText("h2", TEXT.storeHeading);
      assert.equal(await page.textOf(".user-box strong"), DEMO.name);
      assert.equal(await page.textOf(".user-box span"), DEMO.email);
      assert.deepEqual(await page.textsOf(".store-option span"), ["Pelmar Lanches - Centro", "Pelmar Lanches - Jardins"]);
      assert.equal(await (await page.button("Conectar este computador")).enabled(), false, "no store chosen yet");
      await page.screenshot("03-store-choice");
      await register(page);
      const agents = await service.agents();
      assert.equal(agents.length, 1);
      const [registered] = agents;
      ours.push(registered.id);
      assert.equal(registered.storeId, STORE.id);
      assert.equal(registered.tenantId, STORE.tenantId);
      assert.equal(registered.name, "Pelmar Print");
      assert.equal(registered.appVersion, "0.1.0");
      assert.ok(registered.deviceName, "the platform name is sent as the device name");
      assert.equal(registered.os, registered.deviceName);
    });

    await step("3. the main screen: store, person, the printers of cupsd in order, no default yet", async () => {
      await page.waitText(".alert.success", "Computador conectado. Escolha sua impressora padrão.");
      const card = await page.connection();
      assert.equal(card.store, STORE.name);
      assert.equal(card.person, DEMO.name);
      await page.waitService(TEXT.printerRequired);
      assert.equal(await page.statusPill(), "Configurar impressora");
      assert.equal(await page.textOf(".setup-note h3"), "Falta só escolher a impressora padrão.");
      assert.deepEqual(await page.printerNames(), await cupsQueues());
      assert.deepEqual(await page.printerNames(), [PDF, RAW]);
      // This computer's queues, and the listing's count line, name Linux and CUPS.
      assert.deepEqual(await page.textsOf(".printer-connection"), ["Instalada no macOS/Linux", "Instalada no macOS/Linux"]);
      assert.equal(await page.textOf(".section-header p"), "Linux: impressoras instaladas no sistema (filas do CUPS).");
      assert.ok(agent.stdout().includes("[Pelmar] CUPS encontrou 2 impressora(s).\n"), "the listing's count line");
      await page.screenshot("04-main-no-default-printer");
    });

    await step("4. raw queue as default (ESC/POS, 80 mm) and test prints on both queues", async () => {
      let before = captures();
      await makeDefault(page, RAW, { mode: "escpos", width: "80" });
      assert.equal(await page.badge(RAW), "Padrão");
      assert.equal(await page.badge(PDF), null);
      assert.equal(await page.textOf(".setup-note"), null);
      const saved = JSON.parse(agent.printerFile());
      assert.equal(saved.system_name, RAW);
      assert.equal(saved.print_mode, "escpos");
      assert.equal(saved.paper_width_mm, 80);
      await page.waitText(".status", "Conectado");
      assert.equal(await page.online(), true);
      await page.waitService(TEXT.ready);

      await page.cardAction(RAW, "Testar impressão");
      await page.waitText(".alert.success", "Cupom de teste enviado. Confira o papel na impressora.");
      const [raw] = await waitFor("the raw test receipt", () => newCaptures(before).length > 0 && newCaptures(before));
      assert.equal(raw.queue, RAW);
      assert.ok(raw.bytes.equals(await expectedReceipt("test", "bytes", 80)), "raw capture differs from the test receipt's bytes");
      // One by one: a line of the worker may come between them.
      for (const line of ["[Pelmar] Sistema operacional: Linux\n", "[Pelmar] Método: CUPS\n"]) {
        assert.ok(agent.stdout().includes(line), `the raw job names this system and its spooler: ${line}`);
      }
      await page.screenshot("05-test-print-raw");

      before = captures();
      const choice = await page.choose(PDF, { width: "58" });
      assert.deepEqual(choice, { mode: "driver", width: "58" });
      await page.cardAction(PDF, "Testar impressão");
      await page.waitText(".alert.success", "Cupom de teste enviado. Confira o papel na impressora.");
      const [pdf] = await waitFor("the PDF test receipt", () => newCaptures(before).length > 0 && newCaptures(before));
      assert.equal(pdf.queue, PDF);
      assert.match(pdf.name, /\.pdf$/);
      const document = pdfOf(pdf.bytes);
      assert.ok(document, "the driver queue received a PDF");
      assert.deepEqual(lines(await pdfText(document)), lines((await expectedReceipt("test", "lines", 58)).toString("utf8")));
      assert.equal(await page.badge(RAW), "Padrão", "a test print does not change the default printer");
      await page.screenshot("06-test-print-pdf");
    });

    await step("5. two queued orders print once each, in order, and the service sees them confirmed", async () => {
      const before = captures();
      const ids = [await service.queue("5001"), await service.queue("5002")];
      for (const id of ids) await waitForJobState(id, "printed", TWO_PASSES_MS);
      const printed = newCaptures(before);
      assert.equal(printed.length, 2);
      const jobs = await service.jobs();
      for (const [i, id] of ids.entries()) {
        const { job } = jobs.find((j) => j.id === id);
        assert.equal(printed[i].queue, RAW);
        assert.ok(printed[i].bytes.equals(await expectedReceipt("order", "bytes", 80, job)), `receipt of ${id} differs`);
        const actions = (await service.events()).filter((e) => e.jobId === id).map((e) => [e.action, e.status, e.agentId]);
        assert.deepEqual(actions, [["printing", 200, ours[0]], ["printed", 200, ours[0]]]);
      }
      await page.waitText(".last-order", "Último pedido: #5002");
      await page.waitService(TEXT.ready);
      await page.screenshot("07-orders-printed");
    });

    await step("6. closing the window hides it, printing goes on, the tray opens it again as it was", async () => {
      await desktop.closeWindow(agent.pid);
      await waitFor("the window to hide", async () => (await desktop.windowState(agent.pid)) === "hidden");
      await waitFor("the hide line", () => agent.stdout().includes("[Pelmar] Janela escondida. Agente continua rodando.\n"));
      assert.equal(agent.exitCode(), null, "the program goes on");
      await desktop.screenshot(join(screens, "08-window-hidden.png"));

      const before = captures();
      const id = await service.queue("5003");
      await waitForJobState(id, "printed", TWO_PASSES_MS);
      await assertOnPaper(before, "5003");
      // The hidden page keeps polling the worker's status.
      await page.waitText(".last-order", "Último pedido: #5003");

      assert.deepEqual(await desktop.trayItems(), ["Abrir Pelmar Print", "Sair do Pelmar Print"]);
      await desktop.clickTray("Abrir Pelmar Print");
      await waitFor("the window to show", async () => (await desktop.windowState(agent.pid)) === "shown");
      assert.equal(await page.textOf("h1"), TEXT.mainHeading);
      assert.equal(await page.badge(RAW), "Padrão");
      assert.equal(await page.successAlert(), "Cupom de teste enviado. Confira o papel na impressora.");
      await page.screenshot("09-window-reopened");
    });

    await step("7. quit from the tray ends with 0; a restart resumes the session and prints the next order", async () => {
      const [registered] = await service.agents();
      const register = (await service.requests()).find((r) => r.target === "/print-agent/register");
      const userToken = register.headers.Authorization.replace(/^Bearer /, "");
      await desktop.clickTray("Sair do Pelmar Print");
      assert.equal(await agent.waitExit(), 0);
      assert.ok(agent.stdout().includes("[Pelmar] Encerrando agente...\n"));
      await agent.end();

      const file = agent.sessionFile();
      assert.ok(file, "session.json is kept");
      assert.ok(!file.includes(registered.token), "the agent token is not in clear text");
      assert.ok(!file.includes(userToken), "the user token is not in clear text");
      const saved = JSON.parse(file);
      assert.equal(saved.store_id, STORE.id);
      assert.equal(saved.agent_id, registered.id);
      assert.ok(saved.agent_token && saved.user_token, "both tokens are kept, protected");

      const logins = (await service.requests()).filter((r) => r.target === "/api/v1/print-agent/login").length;
      const before = captures();
      const id = await service.queue("5004");
      agent = await AgentRun.start(dataHome);
      page = new Page(agent.session, screens);
      await page.waitText("h1", TEXT.mainHeading);
      await waitForJobState(id, "printed", TWO_PASSES_MS);
      await assertOnPaper(before, "5004");
      assert.equal((await service.requests()).filter((r) => r.target === "/api/v1/print-agent/login").length, logins,
        "no new sign-in");
      const card = await page.connection();
      assert.equal(card.store, STORE.name);
      assert.equal(card.person, DEMO.name);
      await page.waitText(".last-order", "Último pedido: #5004");
      assert.equal(await page.badge(RAW), "Padrão");
      await page.screenshot("10-restarted-session-restored");
    });

    await step("8. sign out: back to sign-in, no more job requests, no session on disk", async () => {
      await page.click("Sair");
      await page.waitText("h2", TEXT.signInHeading);
      assert.equal(await page.value("#login-email"), "");
      await page.screenshot("11-signed-out");
      assert.equal(agent.sessionFile(), null);
      const asked = (await service.jobListRequests()).length;
      await sleep(TWO_PASSES_MS - 3000);
      assert.equal((await service.jobListRequests()).length, asked, "the worker still asks for jobs");
    });

    await assertInvariant(ours);
  } finally {
    await agent.end();
  }
});

test("when things go wrong", { timeout: 240000 }, async (t) => {
  const agent = await AgentRun.start(join(env.out, "cases-data"));
  const page = new Page(agent.session, screens);
  const before = new Set((await service.agents()).map((a) => a.id));
  try {
    await page.waitText("h2", TEXT.signInHeading);
    await signIn(page);
    await register(page);
    await makeDefault(page, RAW, { mode: "escpos", width: "80" });
    await page.waitText(".status", "Conectado");
  } catch (error) {
    await agent.end();
    throw error;
  }
  const ours = (await service.agents()).filter((a) => !before.has(a.id)).map((a) => a.id);
  assert.equal(ours.length, 1);
  let shot = 12;
  const screenshot = (name) => page.screenshot(`${shot++}-${name}`);

  const cases = [
    ...[
      [500, TEXT.serviceFailed, "6001", "the job list answers 500, then recovers: the failure shows, then the order prints"],
      [401, TEXT.unauthorized, "6002", "the job list answers 401, then recovers: the session problem shows, then the order prints"],
    ].map(([status, message, code, name]) => ({
      name,
      async run() {
        await service.force({ method: "GET", path: "/api/v1/jobs", status, body: '{"message":"falhou"}', times: 2 });
        const id = await service.queue(code);
        await page.waitService(message);
        assert.equal(await page.statusPill(), "Atenção");
        await screenshot(`job-list-${status}`);
        assert.ok(agent.stderr().includes(`[Pelmar] Erro consultando jobs: ${message}\n`));
        await waitForJobState(id, "printed", TWO_PASSES_MS * 2);
        await page.waitService(TEXT.ready);
      },
    })),
    {
      name: "the queue rejects jobs: the order is reported failed with the printing message, printed nowhere",
      async run() {
        await cups("cupsreject", RAW);
        try {
          const id = await service.queue("6003");
          const job = await waitForJobState(id, "failed", TWO_PASSES_MS);
          assert.ok(job.failure, "a failure message reaches the service");
          assert.ok(agent.stderr().includes(`[Pelmar] Erro imprimindo pedido #6003: ${job.failure}\n`),
            `stderr: ${agent.stderr().slice(-400)}`);
          await page.waitService(TEXT.printFailed);
          assert.equal(await page.statusPill(), "Atenção");
          await screenshot("queue-rejects-jobs");
        } finally {
          await cups("cupsaccept", RAW);
        }
        const next = await service.queue("6004");
        await waitForJobState(next, "printed", TWO_PASSES_MS);
      },
    },
    {
      name: "a claim refused with 409 (claimed elsewhere): this agent does not print the order",
      async run() {
        // Another computer of the same store.
        const login = await service.call("POST", "/api/v1/print-agent/login", { email: DEMO.email, password: DEMO.password });
        const { body: other } = await service.call("POST", "/print-agent/register",
          { storeId: STORE.id, name: "Outro caixa", deviceName: null, os: null, appVersion: null },
          { Authorization: `Bearer ${login.body.token.value}` });
        const bearer = { Authorization: `Bearer ${other.token.value}` };
        const id = await service.queue("6007");
        const claimPath = `/api/v1/jobs/${id}/printing`;
        await service.force({ method: "POST", path: claimPath, status: 409, body: '{"message":"Job já reservado."}' });
        await waitFor("the refused claim", async () =>
          (await service.requests()).some((r) => r.target === claimPath && r.status === 409), { timeout: TWO_PASSES_MS });
        // The other computer holds it before this agent's next pass.
        const act = (action) => service.call("POST", `/api/v1/jobs/${id}/${action}`, undefined, bearer);
        assert.equal((await act("printing")).status, 200);
        assert.equal((await act("printed")).status, 200);
        await waitFor("the refusal line", () =>
          agent.stderr().includes(`[Pelmar] Não foi possível reservar o job ${id}: ${TEXT.claimedElsewhere}\n`));
        await sleep(TWO_PASSES_MS - 3000);
        const mine = (await service.events()).filter((e) => e.jobId === id && ours.includes(e.agentId));
        assert.deepEqual(mine, [], "this agent neither claimed nor reported the order");
        assert.equal((await service.job(id)).claimedBy, other.agent.id);
      },
    },
    {
      name: "the default printer is deleted: the status says so and nothing is claimed",
      async run() {
        await cups("lpadmin", "-x", RAW);
        let id;
        try {
          id = await service.queue("6006");
          await page.waitService(TEXT.printerMissing);
          assert.equal(await page.statusPill(), "Impressora ausente");
          await page.click("Atualizar");
          await page.waitText(".setup-note h3", "A impressora padrão não está disponível.");
          assert.deepEqual(await page.printerNames(), [PDF]);
          await screenshot("default-printer-deleted");
          await sleep(PAUSE_MS + 1000);
          assert.equal((await service.job(id)).state, "pending");
          assert.deepEqual((await service.events()).filter((e) => e.jobId === id), [], "nothing claimed");
        } finally {
          await cups("lpadmin", "-p", RAW, "-E", "-v", `capture:${env.captures}`);
        }
        await waitForJobState(id, "printed", TWO_PASSES_MS);
        await page.click("Atualizar");
        await waitFor("the badge back", async () => (await page.badge(RAW)) === "Padrão");
      },
    },
    {
      name: "cupsd stops while the agent runs, then starts again: the failure shows and the orders print",
      async run() {
        const before = captures();
        await cupsServer("stop");
        let id;
        try {
          id = await service.queue("6005");
          await page.waitService(TEXT.printerMissing);
          await screenshot("cupsd-stopped");
          assert.equal((await service.job(id)).state, "pending");
        } finally {
          await cupsServer("start");
        }
        await waitForJobState(id, "printed", TWO_PASSES_MS);
        const next = await service.queue("6008");
        await waitForJobState(next, "printed", TWO_PASSES_MS);
        await page.waitService(TEXT.ready);
        // The restarted cupsd goes on numbering jobs: no earlier capture was overwritten.
        assert.equal(newCaptures(before).length, 2);
      },
    },
  ];

  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        await c.run();
        await assertInvariant(ours);
      });
    }
    // Every order queued in this suite is either on paper exactly once or was never ours.
    const codes = await jobsByCode();
    for (const code of ["6001", "6002", "6004", "6005", "6006", "6008"]) assert.equal(codes[code].state, "printed");
    assert.equal(codes["6003"].state, "failed");
  } finally {
    await agent.end();
  }
});

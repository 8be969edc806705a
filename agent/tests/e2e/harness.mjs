// What the end-to-end run stands on: the local ordering service and its
// control surface, the capture queues of the private cupsd, the desktop
// helper (tray, window) and one program run per WebDriver session.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { Driver, fetchJson, waitFor } from "./webdriver.mjs";

const run = promisify(execFile);
const here = fileURLToPath(new URL(".", import.meta.url));

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this suite through scripts/test-e2e`);
  return value;
}

export const env = {
  service: required("PELMAR_E2E_SERVICE"),
  agent: required("PELMAR_E2E_AGENT"),
  dump: required("PELMAR_E2E_DUMP"),
  out: required("PELMAR_E2E_OUT"),
  captures: required("PELMAR_CUPS_OUT"),
  cupsRoot: required("CUPS_TEST_ROOT"),
};

export const PRODUCT = "Pelmar Print";
export const DEMO = { email: "loja@pelmar.example", password: "pelmar123", name: "Ana Sousa" };
export const STORE = { id: "store-centro", tenantId: "tenant-pelmar", name: "Pelmar Lanches - Centro" };
export const RAW = "ReceiptRaw";
export const PDF = "ReceiptPDF";

// ---- the ordering service --------------------------------------------------

export const service = {
  call(method, path, body, headers) {
    return fetchJson(`${env.service}${path}`, { method, body, headers });
  },
  async control(method, path, body) {
    const answer = await this.call(method, `/__control/${path}`, body);
    if (answer.status >= 300) throw new Error(`control ${method} ${path}: ${answer.status} ${JSON.stringify(answer.body)}`);
    return answer.body;
  },
  // Control posts are JSON only (the service refuses what a browser page could send).
  reset: () => service.control("POST", "reset", {}),
  force: (answer) => service.control("POST", "force", answer),
  jobs: async () => (await service.control("GET", "jobs")).data,
  events: async () => (await service.control("GET", "events")).data,
  agents: async () => (await service.control("GET", "agents")).data,
  requests: async () => (await service.control("GET", "requests")).data,
  async queue(code, extra = {}) {
    const { id } = await service.control("POST", "jobs", {
      storeId: STORE.id,
      tenantId: STORE.tenantId,
      code,
      customerName: `Cliente ${code}`,
      ...extra,
    });
    return id;
  },
  async job(id) {
    return (await service.jobs()).find((j) => j.id === id);
  },
  async jobListRequests() {
    return (await service.requests()).filter((r) => r.method === "GET" && r.target.startsWith("/api/v1/jobs"));
  },
};

export function waitForJobState(id, state, timeout = 12000) {
  return waitFor(`job ${id} ${state}`, async () => {
    const job = await service.job(id);
    return job?.state === state ? job : false;
  }, { timeout });
}

// ---- receipts as the agent builds them -------------------------------------

export async function expectedReceipt(kind, form, width, job) {
  const args = [kind, form, String(width)];
  // Only an order is read from standard input; the test receipt reads nothing.
  const child = spawn(env.dump, args, { stdio: [job ? "pipe" : "ignore", "pipe", "pipe"] });
  const chunks = [];
  const errors = [];
  child.stdout.on("data", (c) => chunks.push(c));
  child.stderr.on("data", (c) => errors.push(c));
  if (job) child.stdin.end(JSON.stringify({ data: [job] }));
  const code = await new Promise((resolve) => child.once("close", resolve));
  if (code !== 0) throw new Error(`pelmar-receipt-dump ${args.join(" ")}: ${Buffer.concat(errors)}`);
  return Buffer.concat(chunks);
}

// ---- capture queues --------------------------------------------------------

// Every finished capture file, oldest job first: {name, queue, jobId, bytes}
// (a raw queue's job is <queue>-<id>.bin, a driver queue's PDF <queue>-<id>.pdf).
export function captures() {
  if (!existsSync(env.captures)) return [];
  return readdirSync(env.captures)
    .map((name) => /^(.+)-(\d+)\.(?:bin|pdf)$/.exec(name))
    .filter(Boolean)
    .map(([name, queue, jobId]) => ({ name, queue, jobId: Number(jobId), bytes: readFileSync(join(env.captures, name)) }))
    .sort((a, b) => a.jobId - b.jobId);
}

// A driver queue's capture when it is a plain PDF (nothing before %PDF-), or null.
export function pdfOf(bytes) {
  return bytes.subarray(0, 5).toString("latin1") === "%PDF-" ? bytes : null;
}

export async function pdfText(pdf) {
  const file = join(env.out, "capture.pdf");
  writeFileSync(file, pdf);
  const { stdout } = await run("pdftotext", ["-layout", file, "-"]);
  return stdout;
}

export async function captureText(capture) {
  const pdf = capture.queue === PDF ? pdfOf(capture.bytes) : null;
  return pdf ? pdfText(pdf) : capture.bytes.toString("latin1");
}

// Order codes on paper: the captured file of each "PEDIDO #code" line.
export async function printedCodes() {
  const codes = [];
  for (const capture of captures()) {
    for (const m of (await captureText(capture)).matchAll(/PEDIDO #(\S+)/g)) codes.push({ code: m[1], file: capture.name });
  }
  return codes;
}

export function newCaptures(before, queue) {
  const seen = new Set(before.map((c) => c.name));
  return captures().filter((c) => !seen.has(c.name) && (!queue || c.queue === queue));
}

export async function cups(cmd, ...args) {
  return run(cmd, args, { env: process.env });
}

export async function cupsServer(action) {
  await run(join(here, "../../../scripts/cups-test-server.sh"), [action], { env: process.env });
}

// ---- the desktop: tray and window ------------------------------------------

export class Desktop {
  static async start() {
    mkdirSync(env.out, { recursive: true });
    const registry = join(env.out, "tray-items.jsonl");
    writeFileSync(registry, "");
    const child = spawn("/usr/bin/python3", [join(here, "desktop.py"), "watch", registry], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    await new Promise((resolve, reject) => {
      child.stdout.once("data", resolve);
      child.once("exit", (code) => reject(new Error(`tray watcher ended (${code})`)));
    });
    return new Desktop(child, registry);
  }

  constructor(child, registry) {
    this.child = child;
    this.registry = registry;
  }

  helper(...args) {
    return run("/usr/bin/python3", [join(here, "desktop.py"), ...args], { env: process.env });
  }

  async trayItems() {
    return (await this.helper("items", this.registry)).stdout.trim().split("\n");
  }

  clickTray(label) {
    return this.helper("click", this.registry, label);
  }

  closeWindow(pid) {
    return this.helper("close", String(pid), PRODUCT);
  }

  async windowState(pid) {
    return (await this.helper("state", String(pid), PRODUCT)).stdout.trim();
  }

  async screenshot(file) {
    await run("import", ["-window", "root", file]);
  }

  stop() {
    this.child.kill("SIGTERM");
  }
}

// ---- one run of the program ------------------------------------------------

let runs = 0;

export class AgentRun {
  // Starts the program through WebKitWebDriver with its own data folder.
  static async start(dataHome) {
    runs += 1;
    const dir = join(env.out, `run-${runs}`);
    mkdirSync(dir, { recursive: true });
    mkdirSync(dataHome, { recursive: true });
    const driverEnv = {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      PELMAR_E2E_RUN_DIR: dir,
      PELMAR_E2E_AGENT: env.agent,
    };
    const log = openSync(join(dir, "webdriver.log"), "a");
    const driver = await Driver.start({ env: driverEnv, log });
    const session = await driver.newSession({ browserName: PRODUCT, binary: join(here, "run-agent.sh") });
    const pid = Number(readFileSync(join(dir, "pid"), "utf8"));
    return new AgentRun(dir, dataHome, driver, session, pid);
  }

  constructor(dir, dataHome, driver, session, pid) {
    Object.assign(this, { dir, dataHome, driver, session, pid });
  }

  stdout() {
    return existsSync(join(this.dir, "stdout.log")) ? readFileSync(join(this.dir, "stdout.log"), "utf8") : "";
  }

  stderr() {
    return existsSync(join(this.dir, "stderr.log")) ? readFileSync(join(this.dir, "stderr.log"), "utf8") : "";
  }

  exitCode() {
    const file = join(this.dir, "exit");
    return existsSync(file) ? Number(readFileSync(file, "utf8")) : null;
  }

  waitExit(timeout = 10000) {
    return waitFor("the program to end", () => this.exitCode() !== null, { timeout }).then(() => this.exitCode());
  }

  sessionFile() {
    const file = join(this.dataHome, "com.pelmar.print", "session.json");
    return existsSync(file) ? readFileSync(file, "utf8") : null;
  }

  printerFile() {
    const file = join(this.dataHome, "com.pelmar.print", "printer.json");
    return existsSync(file) ? readFileSync(file, "utf8") : null;
  }

  // Ends the run: closing the WebDriver session closes the view, and the
  // program with it.
  async end() {
    await this.session.close();
    if (this.exitCode() === null) {
      try {
        await this.waitExit(5000);
      } catch {
        process.kill(this.pid, "SIGTERM");
      }
    }
    await this.driver.stop();
  }
}

export { sleep, waitFor };

// A small W3C WebDriver client for WebKitWebDriver: just what the end-to-end
// run needs (sessions, elements, clicks, keys, scripts, screenshots).
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// A port nobody holds right now; the driver binds it a moment later, and a
// start that loses the race is retried with another port.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One JSON exchange: {status, body} with the body parsed (null when empty).
export async function fetchJson(url, { method = "GET", body, headers = {} } = {}) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? headers : { "Content-Type": "application/json", ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status}: ${value?.error ?? ""} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.code = value?.error;
  }
}

// Drivers still running: a test that times out never reaches its own
// clean-up, and a live driver would keep the test process from ending.
const running = new Set();

export function killRunningDrivers() {
  for (const child of running) child.kill("SIGKILL");
}

// One WebKitWebDriver process; stop() ends it.
export class Driver {
  static async start({ env, log }) {
    let lastError;
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const port = await freePort();
      const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
        env,
        stdio: ["ignore", log ?? "ignore", log ?? "ignore"],
      });
      running.add(child);
      const exited = new Promise((resolve) =>
        child.once("exit", (code) => {
          running.delete(child);
          resolve(code ?? -1);
        }),
      );
      const driver = new Driver(child, `http://127.0.0.1:${port}`, exited);
      const ready = await driver.waitReady();
      if (ready) return driver;
      child.kill("SIGTERM");
      lastError = new Error(`WebKitWebDriver did not answer on port ${port}`);
    }
    throw lastError;
  }

  constructor(child, base, exited) {
    this.child = child;
    this.base = base;
    this.exited = exited;
    this.done = false;
    exited.then(() => {
      this.done = true;
    });
  }

  async waitReady() {
    for (let i = 0; i < 100 && !this.done; i += 1) {
      try {
        const res = await fetch(`${this.base}/status`);
        if (res.ok) return true;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    return false;
  }

  async request(method, path, body) {
    const answer = await fetchJson(`${this.base}${path}`, { method, body });
    const value = answer.body?.value ?? null;
    if (answer.status >= 300) throw new WebDriverError(method, path, answer.status, value);
    return value;
  }

  // Starts the program under test; the driver tells it where its inspector
  // server listens, which a test build takes as the request for automation.
  async newSession({ browserName, binary, args = [] }) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          browserName,
          "webkitgtk:browserOptions": { binary, args },
        },
      },
    });
    return new Session(this, value.sessionId, value.capabilities);
  }

  async stop() {
    if (!this.done) {
      this.child.kill("SIGTERM");
      await this.exited;
    }
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  call(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  async find(css) {
    const value = await this.call("POST", "/element", { using: "css selector", value: css });
    return new Element(this, value[ELEMENT]);
  }

  async findAll(css) {
    const values = await this.call("POST", "/elements", { using: "css selector", value: css });
    return values.map((v) => new Element(this, v[ELEMENT]));
  }

  // The first element whose text holds `text` among those matching css.
  async findByText(css, text) {
    for (const element of await this.findAll(css)) {
      if ((await element.text()).includes(text)) return element;
    }
    return null;
  }

  execute(script, args = []) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  async screenshot() {
    return Buffer.from(await this.call("GET", "/screenshot"), "base64");
  }

  // Closing the session closes the view; the program ends with it.
  async close() {
    try {
      await this.call("DELETE", "");
    } catch {
      // the program may already have gone
    }
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  call(method, path, body) {
    return this.session.call(method, `/element/${this.id}${path}`, body);
  }

  click() {
    return this.call("POST", "/click", {});
  }

  clear() {
    return this.call("POST", "/clear", {});
  }

  type(text) {
    return this.call("POST", "/value", { text });
  }

  text() {
    return this.call("GET", "/text");
  }

  property(name) {
    return this.call("GET", `/property/${name}`);
  }

  attribute(name) {
    return this.call("GET", `/attribute/${name}`);
  }

  enabled() {
    return this.call("GET", "/enabled");
  }

  async find(css) {
    const value = await this.call("POST", "/element", { using: "css selector", value: css });
    return new Element(this.session, value[ELEMENT]);
  }

  async findAll(css) {
    const values = await this.call("POST", "/elements", { using: "css selector", value: css });
    return values.map((v) => new Element(this.session, v[ELEMENT]));
  }
}

// Polls `probe` until it returns a truthy value; fails with `what` and the
// last value seen.
export async function waitFor(what, probe, { timeout = 15000, interval = 150 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out waiting for ${what} (last: ${seen})`);
    }
    await sleep(interval);
  }
}

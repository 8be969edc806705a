// The agent's page as the operator sees it, read and driven through WebDriver.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "./webdriver.mjs";

export class Page {
  constructor(session, screensDir) {
    this.session = session;
    this.screensDir = screensDir;
  }

  // The top of the page, where the status and the alerts are.
  async screenshot(name) {
    mkdirSync(this.screensDir, { recursive: true });
    await this.session.execute("window.scrollTo(0, 0)");
    writeFileSync(join(this.screensDir, `${name}.png`), await this.session.screenshot());
  }

  // Text of the first element matching css, or null when there is none.
  async textOf(css) {
    const found = await this.session.findAll(css);
    return found.length > 0 ? (await found[0].text()).trim() : null;
  }

  async textsOf(css) {
    const texts = [];
    for (const element of await this.session.findAll(css)) texts.push((await element.text()).trim());
    return texts;
  }

  waitText(css, expected, timeout = 15000) {
    return waitFor(`${css} to read ${JSON.stringify(expected)}`, async () => {
      const text = await this.textOf(css);
      return (typeof expected === "string" ? text === expected : expected.test(text ?? "")) && text;
    }, { timeout });
  }

  async button(label, within) {
    const scope = within ?? this.session;
    for (const element of await scope.findAll("button")) {
      if ((await element.text()).trim() === label) return element;
    }
    throw new Error(`no button ${JSON.stringify(label)}`);
  }

  async click(label, within) {
    await (await this.button(label, within)).click();
  }

  async fill(css, text) {
    const input = await this.session.find(css);
    await input.clear();
    await input.type(text);
    return input;
  }

  async value(css) {
    return (await this.session.find(css)).property("value");
  }

  // ---- screens ----

  heading() {
    return this.textOf(".auth-card h2, .content h1");
  }

  errorAlert() {
    return this.textOf(".alert.error");
  }

  successAlert() {
    return this.textOf(".alert.success");
  }

  statusPill() {
    return this.textOf(".status");
  }

  async online() {
    return (await (await this.session.find(".status")).attribute("class")).split(/\s+/).includes("online");
  }

  // The connection card: {store, person, service, lastOrder}.
  async connection() {
    const cells = await this.textsOf(".connection-cell strong");
    return { store: cells[0], person: cells[1], service: cells[2], lastOrder: await this.textOf(".last-order") };
  }

  waitService(message, timeout = 15000) {
    return this.waitText(".connection-cell:nth-child(3) strong", message, timeout);
  }

  // ---- printers ----

  printerNames() {
    return this.textsOf(".printer-card h3");
  }

  async card(name) {
    for (const card of await this.session.findAll(".printer-card")) {
      if ((await (await card.find("h3")).text()).trim() === name) return card;
    }
    throw new Error(`no printer card ${name}; listed: ${(await this.printerNames()).join(", ")}`);
  }

  async choose(name, { mode, width }) {
    const card = await this.card(name);
    const [modeSelect, widthSelect] = await card.findAll("select");
    if (mode) await (await modeSelect.find(`option[value="${mode}"]`)).click();
    if (width) await (await widthSelect.find(`option[value="${width}"]`)).click();
    return {
      mode: await (await (await this.card(name)).findAll("select"))[0].property("value"),
      width: await (await (await this.card(name)).findAll("select"))[1].property("value"),
    };
  }

  async badge(name) {
    const card = await this.card(name);
    const badges = await card.findAll(".badge");
    return badges.length > 0 ? (await badges[0].text()).trim() : null;
  }

  async cardAction(name, label) {
    await this.click(label, await this.card(name));
  }
}

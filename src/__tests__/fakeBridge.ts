export type Args = Record<string, unknown>;
export type Handler = (args: Args) => unknown;

export interface Call {
  name: string;
  args: Args;
}

interface HeldCall extends Call {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export const READY_STATUS = {
  state: "ready",
  message: "Pronto para imprimir.",
  last_printed_order: null,
};

// A scripted stand-in for the shell's command bridge: each command answers
// from its handler, or waits until the test releases it.
export class FakeBridge {
  calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private heldNames = new Set<string>();
  private heldCalls: HeldCall[] = [];

  reset(): void {
    this.calls = [];
    this.handlers.clear();
    this.heldNames.clear();
    this.heldCalls = [];
    this.reply("get_worker_status", READY_STATUS);
  }

  reply(name: string, value: unknown): this {
    this.heldNames.delete(name);
    this.handlers.set(name, () => structuredClone(value));
    return this;
  }

  fail(name: string, error: unknown): this {
    this.heldNames.delete(name);
    this.handlers.set(name, () => Promise.reject(error));
    return this;
  }

  handle(name: string, handler: Handler): this {
    this.heldNames.delete(name);
    this.handlers.set(name, handler);
    return this;
  }

  // Later calls of this command stay unanswered until resolve/reject.
  hold(name: string): this {
    this.heldNames.add(name);
    return this;
  }

  pending(name: string): number {
    return this.heldCalls.filter((call) => call.name === name).length;
  }

  resolve(name: string, value: unknown): void {
    this.takeHeld(name).resolve(structuredClone(value));
  }

  reject(name: string, error: unknown): void {
    this.takeHeld(name).reject(error);
  }

  callsOf(name: string): Args[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }

  invoke = (name: string, args: Args): Promise<unknown> => {
    this.calls.push({ name, args: structuredClone(args) });
    if (this.heldNames.has(name)) {
      return new Promise((resolve, reject) => {
        this.heldCalls.push({ name, args, resolve, reject });
      });
    }
    const handler = this.handlers.get(name);
    if (!handler) return Promise.reject(`no scripted answer for ${name}`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  private takeHeld(name: string): HeldCall {
    const index = this.heldCalls.findIndex((call) => call.name === name);
    if (index < 0) throw new Error(`no held call of ${name}`);
    return this.heldCalls.splice(index, 1)[0];
  }
}

export const bridge = new FakeBridge();

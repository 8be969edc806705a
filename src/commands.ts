import { invokeCommand } from "./bridge";
import type {
  PrinterConfig,
  PrinterDevice,
  SavedPrinter,
  SessionSummary,
  Store,
  WorkerStatus,
} from "./types";

type NoArguments = Record<string, never>;

export interface RegisterAgentArguments {
  storeId: string;
  name: string;
  deviceName: string;
  os: string | null;
  appVersion: string;
}

// Every command of the agent: the arguments it reads and the reply it gives.
export interface Commands {
  get_session: { args: NoArguments; reply: SessionSummary };
  login: { args: { email: string; password: string }; reply: SessionSummary };
  logout: { args: NoArguments; reply: null };
  list_stores: { args: NoArguments; reply: Store[] };
  register_agent: { args: RegisterAgentArguments; reply: SessionSummary };
  list_printers: { args: NoArguments; reply: PrinterDevice[] };
  get_default_printer: { args: NoArguments; reply: SavedPrinter | null };
  set_default_printer: { args: { printer: PrinterConfig }; reply: SavedPrinter };
  clear_default_printer: { args: NoArguments; reply: null };
  test_printer: { args: { printer: PrinterConfig }; reply: string };
  get_worker_status: { args: NoArguments; reply: WorkerStatus };
}

export type CommandName = keyof Commands;
export type CommandReply<Name extends CommandName> = Commands[Name]["reply"];

// Commands without arguments are called with the name alone.
type ArgumentList<Name extends CommandName> =
  Commands[Name]["args"] extends NoArguments ? [] : [args: Commands[Name]["args"]];

export function callCommand<Name extends CommandName>(
  name: Name,
  ...args: ArgumentList<Name>
): Promise<CommandReply<Name>> {
  return invokeCommand<CommandReply<Name>>(name, ...(args as [Record<string, unknown>?]));
}

import type {
  PrinterConfig,
  PrinterDevice,
  SavedPrinter,
  SessionSummary,
  Store,
  WorkerStatus,
} from "./types";

// What the screens read and the flows they call; App builds it from the hooks.
export interface PageModel {
  session: SessionSummary;
  loading: boolean;
  startupFailed: boolean;
  email: string;
  password: string;
  showPassword: boolean;
  stores: Store[];
  selectedStoreId: string;
  printers: PrinterDevice[];
  defaultPrinter: SavedPrinter | null;
  workerStatus: WorkerStatus;
  busyAction: string;
  errorText: string;
  successText: string;
  busy: boolean;
  currentStore: Store | undefined;
  online: boolean;
  defaultListed: boolean;
  isNativeShell: boolean;
  configFor: (printer: PrinterDevice) => PrinterConfig;
  setEmail: (value: string) => void;
  setPassword: (value: string) => void;
  toggleShowPassword: () => void;
  selectStore: (id: string) => void;
  retryStartUp: () => void;
  signIn: () => void;
  refreshStores: () => void;
  register: () => void;
  logout: () => void;
  refreshPrinters: () => void;
  changeMode: (printer: PrinterDevice, mode: string) => void;
  changeWidth: (printer: PrinterDevice, width: number) => void;
  savePrinter: (printer: PrinterDevice) => void;
  testPrinter: (printer: PrinterDevice) => void;
}

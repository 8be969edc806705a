import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, isNativeShell } from "./bridge";
import { safeErrorText } from "./safeErrorText";
import { EMPTY_SESSION, restoreSessionContext } from "./session";
import { effectivePrinterConfig, isSamePrinter, printerKey } from "./printers";
import type {
  PrinterConfig,
  PrinterDevice,
  PrinterEdits,
  SavedPrinter,
  SessionSummary,
  Store,
  WorkerStatus,
} from "./types";
import { StartScreen } from "./StartScreen";
import { SignInScreen } from "./SignInScreen";
import { MainScreen } from "./MainScreen";

export const STATUS_POLL_DELAY_MS = 3000;
export const APP_NAME = "Pelmar Print";
export const APP_VERSION = "0.1.0";

export const TEXTS = {
  outsideShell: "Abra o Pelmar Print instalado no computador para acessar as impressoras.",
  restoreFailed: "Não foi possível restaurar a sessão do aplicativo. Tente novamente.",
  startupPrintersFailed:
    "Não foi possível consultar as impressoras. Verifique o serviço de impressão e clique em Atualizar.",
  startupStoresFailed: "Não foi possível carregar as unidades. Tente novamente ou saia da conta.",
  defaultPrinterFailed:
    "Não foi possível carregar a impressora padrão. Atualize as impressoras para tentar novamente.",
  login: "Não foi possível entrar. Confira seus dados e a conexão.",
  logout: "Não foi possível sair da conta. Tente novamente.",
  register: "Não foi possível conectar a unidade. Tente novamente.",
  stores: "Não foi possível atualizar as lojas.",
  printers: "Não foi possível localizar as impressoras.",
  save: "Não foi possível salvar a impressora padrão.",
  test: "Não foi possível imprimir. Verifique a conexão e o papel.",
  statusFailed: "Não foi possível consultar o serviço de impressão.",
  registered: "Computador conectado. Escolha sua impressora padrão.",
  saved: "Impressora padrão atualizada.",
} as const;

export const INITIAL_WORKER_STATUS: WorkerStatus = {
  state: "starting",
  message: "Verificando conexão…",
};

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

function platformName(): string {
  return typeof navigator !== "undefined" && typeof navigator.platform === "string"
    ? navigator.platform
    : "";
}

export function App() {
  const [session, setSession] = useState<SessionSummary>(EMPTY_SESSION);
  const [loading, setLoading] = useState(true);
  const [startupFailed, setStartupFailed] = useState(false);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [stores, setStores] = useState<Store[]>([]);
  const [selectedStoreId, setSelectedStoreId] = useState("");
  const [printers, setPrinters] = useState<PrinterDevice[]>([]);
  const [printerEdits, setPrinterEdits] = useState<PrinterEdits>({});
  const [defaultPrinter, setDefaultPrinter] = useState<SavedPrinter | null>(null);
  const [workerStatus, setWorkerStatus] = useState<WorkerStatus>(INITIAL_WORKER_STATUS);
  const [busyAction, setBusyAction] = useState("");
  const [errorText, setErrorText] = useState("");
  const [successText, setSuccessText] = useState("");

  const busyRef = useRef(false);
  const sessionGeneration = useRef(0);
  const mountedRef = useRef(false);
  const statusCallInFlight = useRef<Promise<unknown> | null>(null);

  // The flag is set before any re-render, so a second click arriving before
  // the buttons show as disabled still finds the guard up.
  const runAction = useCallback(
    async (name: string, action: () => Promise<void>, fallback: string): Promise<void> => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusyAction(name);
      setErrorText("");
      setSuccessText("");
      try {
        await action();
      } catch (failure) {
        if (mountedRef.current) setErrorText(safeErrorText(failure, fallback));
      } finally {
        busyRef.current = false;
        if (mountedRef.current) setBusyAction("");
      }
    },
    [],
  );

  const loadStores = useCallback(async (): Promise<void> => {
    const list = await invokeCommand<Store[]>("list_stores");
    if (!mountedRef.current) return;
    setStores(list);
    setSelectedStoreId((previous) => {
      if (list.some((store) => store.id === previous)) return previous;
      return list.length === 1 ? list[0].id : "";
    });
  }, []);

  const loadPrinters = useCallback(async (): Promise<void> => {
    const [listed, saved] = await Promise.allSettled([
      invokeCommand<PrinterDevice[]>("list_printers"),
      invokeCommand<SavedPrinter | null>("get_default_printer"),
    ]);
    if (!mountedRef.current) return;
    if (listed.status === "fulfilled") setPrinters(listed.value);
    if (saved.status === "fulfilled") setDefaultPrinter(saved.value ?? null);
    if (listed.status === "rejected") throw listed.reason;
    if (saved.status === "rejected") throw TEXTS.defaultPrinterFailed;
  }, []);

  const startUp = useCallback(async (): Promise<void> => {
    setLoading(true);
    setStartupFailed(false);
    setErrorText("");
    try {
      if (!isNativeShell) throw TEXTS.outsideShell;
      const restored = await restoreSessionContext(
        () => invokeCommand<SessionSummary>("get_session"),
        async (summary) => {
          if (!mountedRef.current) return;
          setSession(summary);
          if (summary.registered) await loadPrinters();
          else if (summary.authenticated) await loadStores();
        },
      );
      if (mountedRef.current && restored.contextFailed) {
        const fallback = restored.session.registered
          ? TEXTS.startupPrintersFailed
          : TEXTS.startupStoresFailed;
        setErrorText(safeErrorText(restored.contextError, fallback));
      }
    } catch (failure) {
      if (mountedRef.current) {
        setStartupFailed(true);
        setErrorText(
          isNativeShell ? safeErrorText(failure, TEXTS.restoreFailed) : TEXTS.outsideShell,
        );
      }
    } finally {
      if (mountedRef.current) setLoading(false);
    }
  }, [loadPrinters, loadStores]);

  useEffect(() => {
    mountedRef.current = true;
    void startUp();
    return () => {
      mountedRef.current = false;
    };
  }, [startUp]);

  const polling = isNativeShell && session.registered === true;
  useEffect(() => {
    if (!polling) return;
    const generation = sessionGeneration.current;
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const current = () => active && sessionGeneration.current === generation;

    const poll = async () => {
      timer = undefined;
      // A call of an earlier polling round may still be on its way: one at a time.
      if (statusCallInFlight.current) {
        await statusCallInFlight.current.catch(() => undefined);
        if (!active) return;
      }
      const call = invokeCommand<WorkerStatus>("get_worker_status");
      statusCallInFlight.current = call;
      try {
        const status = await call;
        if (current()) setWorkerStatus(status);
      } catch {
        if (current()) setWorkerStatus({ state: "error", message: TEXTS.statusFailed });
      } finally {
        if (statusCallInFlight.current === call) statusCallInFlight.current = null;
      }
      if (active) timer = setTimeout(poll, STATUS_POLL_DELAY_MS);
    };

    void poll();
    return () => {
      active = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [polling]);

  const signIn = () => {
    void runAction(
      "login",
      async () => {
        const summary = await invokeCommand<SessionSummary>("login", {
          email: email.trim(),
          password,
        });
        if (!mountedRef.current) return;
        setPassword("");
        setShowPassword(false);
        setSession(summary);
        await loadStores();
      },
      TEXTS.login,
    );
  };

  const refreshStores = () => void runAction("stores", loadStores, TEXTS.stores);

  const register = () => {
    if (!selectedStoreId) return;
    const platform = platformName();
    void runAction(
      "register",
      async () => {
        const summary = await invokeCommand<SessionSummary>("register_agent", {
          storeId: selectedStoreId,
          name: APP_NAME,
          deviceName: platform || "Computador",
          os: platform || null,
          appVersion: APP_VERSION,
        });
        if (!mountedRef.current) return;
        setSession(summary);
        await loadPrinters();
        if (mountedRef.current) setSuccessText(TEXTS.registered);
      },
      TEXTS.register,
    );
  };

  const logout = () => {
    void runAction(
      "logout",
      async () => {
        await invokeCommand("logout");
        sessionGeneration.current += 1;
        if (!mountedRef.current) return;
        setSession(EMPTY_SESSION);
        setStores([]);
        setSelectedStoreId("");
        setPrinters([]);
        setDefaultPrinter(null);
        setPrinterEdits({});
        setPassword("");
        setEmail("");
        setShowPassword(false);
        setWorkerStatus(INITIAL_WORKER_STATUS);
      },
      TEXTS.logout,
    );
  };

  const refreshPrinters = () => void runAction("printers", loadPrinters, TEXTS.printers);

  const configFor = (printer: PrinterDevice) =>
    effectivePrinterConfig(printer, defaultPrinter, printerEdits);

  const editPrinter = (printer: PrinterDevice, change: Partial<PrinterDevice>) => {
    setPrinterEdits((edits) => ({
      ...edits,
      [printerKey(printer)]: { ...effectivePrinterConfig(printer, defaultPrinter, edits), ...change },
    }));
  };

  const savePrinter = (printer: PrinterDevice) => {
    const config = configFor(printer);
    void runAction(
      `save:${printerKey(printer)}`,
      async () => {
        const saved = await invokeCommand<SavedPrinter>("set_default_printer", { printer: config });
        if (!mountedRef.current) return;
        setDefaultPrinter(saved);
        setSuccessText(TEXTS.saved);
      },
      TEXTS.save,
    );
  };

  const testPrinter = (printer: PrinterDevice) => {
    const config = configFor(printer);
    void runAction(
      `test:${printerKey(printer)}`,
      async () => {
        const reply = await invokeCommand<string>("test_printer", { printer: config });
        if (mountedRef.current) setSuccessText(reply);
      },
      TEXTS.test,
    );
  };

  const currentStoreId = session.store_id ? session.store_id : selectedStoreId;
  const model: PageModel = {
    session,
    loading,
    startupFailed,
    email,
    password,
    showPassword,
    stores,
    selectedStoreId,
    printers,
    defaultPrinter,
    workerStatus,
    busyAction,
    errorText,
    successText,
    busy: busyAction !== "",
    currentStore: stores.find((store) => store.id === currentStoreId),
    online: workerStatus.state === "ready" || workerStatus.state === "printing",
    defaultListed:
      defaultPrinter !== null && printers.some((printer) => isSamePrinter(printer, defaultPrinter)),
    isNativeShell,
    configFor,
    setEmail,
    setPassword,
    toggleShowPassword: () => setShowPassword((shown) => !shown),
    selectStore: setSelectedStoreId,
    retryStartUp: () => void startUp(),
    signIn,
    refreshStores,
    register,
    logout,
    refreshPrinters,
    changeMode: (printer, mode) => editPrinter(printer, { print_mode: mode }),
    changeWidth: (printer, width) => editPrinter(printer, { paper_width_mm: width }),
    savePrinter,
    testPrinter,
  };

  if (loading || startupFailed) return <StartScreen page={model} />;
  if (session.registered) return <MainScreen page={model} />;
  return <SignInScreen page={model} />;
}

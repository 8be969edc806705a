import { useCallback, useState } from "react";
import { callCommand } from "../commands";
import { effectivePrinterConfig, isSamePrinter, printerKey } from "../printers";
import { TEXTS } from "../texts";
import type { PrinterConfig, PrinterDevice, PrinterEdits, SavedPrinter } from "../types";
import type { Actions, MountedRef } from "./useActions";

// What the operator can do to one listed printer.
export interface PrinterActions {
  changeMode: (printer: PrinterDevice, mode: string) => void;
  changeWidth: (printer: PrinterDevice, width: number) => void;
  savePrinter: (printer: PrinterDevice) => void;
  testPrinter: (printer: PrinterDevice) => void;
}

export type PrintersState = PrinterActions & {
  printers: PrinterDevice[];
  defaultPrinter: SavedPrinter | null;
  defaultListed: boolean;
  configFor: (printer: PrinterDevice) => PrinterConfig;
  refreshPrinters: () => void;
  // Reloads the list and the saved default; fails with the first failure.
  loadPrinters: () => Promise<void>;
  forget: () => void;
};

// The listed printers, the saved default and the operator's unsaved choices.
export function usePrinters(mountedRef: MountedRef, actions: Actions): PrintersState {
  const [printers, setPrinters] = useState<PrinterDevice[]>([]);
  const [printerEdits, setPrinterEdits] = useState<PrinterEdits>({});
  const [defaultPrinter, setDefaultPrinter] = useState<SavedPrinter | null>(null);
  const { runAction, showSuccess } = actions;

  const loadPrinters = useCallback(async (): Promise<void> => {
    const [listed, saved] = await Promise.allSettled([
      callCommand("list_printers"),
      callCommand("get_default_printer"),
    ]);
    if (!mountedRef.current) return;
    if (listed.status === "fulfilled") setPrinters(listed.value);
    if (saved.status === "fulfilled") setDefaultPrinter(saved.value ?? null);
    if (listed.status === "rejected") throw listed.reason;
    if (saved.status === "rejected") throw TEXTS.defaultPrinterFailed;
  }, [mountedRef]);

  const forget = useCallback(() => {
    setPrinters([]);
    setDefaultPrinter(null);
    setPrinterEdits({});
  }, []);

  const configFor = (printer: PrinterDevice) =>
    effectivePrinterConfig(printer, defaultPrinter, printerEdits);

  const editPrinter = (printer: PrinterDevice, change: Partial<PrinterDevice>) => {
    setPrinterEdits((edits) => ({
      ...edits,
      [printerKey(printer)]: { ...effectivePrinterConfig(printer, defaultPrinter, edits), ...change },
    }));
  };

  // The printer's settings as shown when the button was pressed.
  const printerAction = (
    kind: "save" | "test",
    printer: PrinterDevice,
    send: (config: PrinterConfig) => Promise<void>,
    fallback: string,
  ) => {
    const config = configFor(printer);
    void runAction(`${kind}:${printerKey(printer)}`, () => send(config), fallback);
  };

  const savePrinter = (printer: PrinterDevice) =>
    printerAction(
      "save",
      printer,
      async (config) => {
        const saved = await callCommand("set_default_printer", { printer: config });
        if (!mountedRef.current) return;
        setDefaultPrinter(saved);
        showSuccess(TEXTS.saved);
      },
      TEXTS.save,
    );

  const testPrinter = (printer: PrinterDevice) =>
    printerAction(
      "test",
      printer,
      async (config) => {
        const reply = await callCommand("test_printer", { printer: config });
        if (mountedRef.current) showSuccess(reply);
      },
      TEXTS.test,
    );

  return {
    printers,
    defaultPrinter,
    defaultListed:
      defaultPrinter !== null && printers.some((printer) => isSamePrinter(printer, defaultPrinter)),
    configFor,
    loadPrinters,
    forget,
    refreshPrinters: () => void runAction("printers", loadPrinters, TEXTS.printers),
    changeMode: (printer, mode) => editPrinter(printer, { print_mode: mode }),
    changeWidth: (printer, width) => editPrinter(printer, { paper_width_mm: width }),
    savePrinter,
    testPrinter,
  };
}

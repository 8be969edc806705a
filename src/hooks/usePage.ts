import { isNativeShell } from "../bridge";
import { callCommand } from "../commands";
import type { PageModel } from "../pageModel";
import { TEXTS } from "../texts";
import { useActions, useMountedRef } from "./useActions";
import { usePrinters } from "./usePrinters";
import { useSession } from "./useSession";
import { useWorkerStatus } from "./useWorkerStatus";

// The page's state and flows as the screens read them.
export function usePage(): PageModel {
  const mountedRef = useMountedRef();
  const actions = useActions(mountedRef);
  const printers = usePrinters(mountedRef, actions);
  const session = useSession(mountedRef, actions, printers.loadPrinters);
  const worker = useWorkerStatus(isNativeShell && session.session.registered === true);

  // Logout ends all three: the session, its printers and its status polling.
  const logout = () => {
    void actions.runAction(
      "logout",
      async () => {
        await callCommand("logout");
        if (!mountedRef.current) return;
        worker.endSession();
        session.forget();
        printers.forget();
      },
      TEXTS.logout,
    );
  };

  return {
    session: session.session,
    loading: session.loading,
    startupFailed: session.startupFailed,
    email: session.email,
    password: session.password,
    showPassword: session.showPassword,
    stores: session.stores,
    selectedStoreId: session.selectedStoreId,
    printers: printers.printers,
    defaultPrinter: printers.defaultPrinter,
    workerStatus: worker.workerStatus,
    busyAction: actions.busyAction,
    errorText: actions.errorText,
    successText: actions.successText,
    busy: actions.busyAction !== "",
    currentStore: session.currentStore,
    online: worker.online,
    defaultListed: printers.defaultListed,
    isNativeShell,
    configFor: printers.configFor,
    setEmail: session.setEmail,
    setPassword: session.setPassword,
    toggleShowPassword: session.toggleShowPassword,
    selectStore: session.selectStore,
    retryStartUp: session.retryStartUp,
    signIn: session.signIn,
    refreshStores: session.refreshStores,
    register: session.register,
    logout,
    refreshPrinters: printers.refreshPrinters,
    changeMode: printers.changeMode,
    changeWidth: printers.changeWidth,
    savePrinter: printers.savePrinter,
    testPrinter: printers.testPrinter,
  };
}

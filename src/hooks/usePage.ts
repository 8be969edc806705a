import { isNativeShell } from "../bridge";
import { callCommand } from "../commands";
import { TEXTS } from "../texts";
import { useActions, useMountedRef, type ActionState } from "./useActions";
import { usePrinters, type PrintersState } from "./usePrinters";
import { useSession, type SessionState } from "./useSession";
import { useWorkerStatus, type WorkerStatusState } from "./useWorkerStatus";

// The page's state and flows, one part per hook; App hands each screen its own
// share. What the hooks use among themselves stays out.
export interface Page {
  session: Omit<SessionState, "forget">;
  printers: Omit<PrintersState, "loadPrinters" | "forget">;
  worker: Omit<WorkerStatusState, "endSession">;
  actions: ActionState;
  busy: boolean;
  isNativeShell: boolean;
  logout: () => void;
}

export function usePage(): Page {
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
    session,
    printers,
    worker,
    actions,
    busy: actions.busyAction !== "",
    isNativeShell,
    logout,
  };
}

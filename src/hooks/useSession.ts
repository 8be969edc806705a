import { useCallback, useLayoutEffect, useState } from "react";
import { hostPlatformName, isNativeShell } from "../bridge";
import { callCommand } from "../commands";
import { safeErrorText } from "../safeErrorText";
import { EMPTY_SESSION, restoreSessionContext } from "../session";
import { TEXTS } from "../texts";
import type { SessionSummary, Store } from "../types";
import type { Actions, MountedRef } from "./useActions";

export const APP_NAME = "Pelmar Print";
export const APP_VERSION = "0.1.0";

export interface SessionState {
  session: SessionSummary;
  loading: boolean;
  startupFailed: boolean;
  email: string;
  password: string;
  showPassword: boolean;
  stores: Store[];
  selectedStoreId: string;
  currentStore: Store | undefined;
  setEmail: (value: string) => void;
  setPassword: (value: string) => void;
  toggleShowPassword: () => void;
  selectStore: (id: string) => void;
  retryStartUp: () => void;
  signIn: () => void;
  refreshStores: () => void;
  register: () => void;
  // Back to the signed-out page, as after a logout.
  forget: () => void;
}

// The session: restoring it at start-up (when the page mounts), signing in,
// choosing and registering the store.
export function useSession(
  mountedRef: MountedRef,
  actions: Actions,
  loadPrinters: () => Promise<void>,
): SessionState {
  const [session, setSession] = useState<SessionSummary>(EMPTY_SESSION);
  const [loading, setLoading] = useState(true);
  const [startupFailed, setStartupFailed] = useState(false);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [stores, setStores] = useState<Store[]>([]);
  const [selectedStoreId, setSelectedStoreId] = useState("");
  const { runAction, showError, showSuccess } = actions;

  const loadStores = useCallback(async (): Promise<void> => {
    const list = await callCommand("list_stores");
    if (!mountedRef.current) return;
    setStores(list);
    setSelectedStoreId((previous) => {
      if (list.some((store) => store.id === previous)) return previous;
      return list.length === 1 ? list[0].id : "";
    });
  }, [mountedRef]);

  // Outside the shell the bridge refuses every command without calling it, so
  // the start-up fails there with the install hint.
  const restore = useCallback(async (): Promise<void> => {
    try {
      const restored = await restoreSessionContext(
        () => callCommand("get_session"),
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
        showError(safeErrorText(restored.contextError, fallback));
      }
    } catch (failure) {
      if (mountedRef.current) {
        setStartupFailed(true);
        showError(isNativeShell ? safeErrorText(failure, TEXTS.restoreFailed) : TEXTS.outsideShell);
      }
    } finally {
      if (mountedRef.current) setLoading(false);
    }
  }, [mountedRef, showError, loadPrinters, loadStores]);

  // The state starts as a start-up in progress. Started as the page is first
  // laid out rather than after its first paint: the session is asked for sooner.
  useLayoutEffect(() => {
    void restore();
  }, [restore]);

  const retryStartUp = () => {
    setLoading(true);
    setStartupFailed(false);
    showError("");
    void restore();
  };

  const signIn = () => {
    void runAction(
      "login",
      async () => {
        const summary = await callCommand("login", { email: email.trim(), password });
        if (!mountedRef.current) return;
        setPassword("");
        setShowPassword(false);
        setSession(summary);
        await loadStores();
      },
      TEXTS.login,
    );
  };

  const register = () => {
    if (!selectedStoreId) return;
    const platform = hostPlatformName();
    void runAction(
      "register",
      async () => {
        const summary = await callCommand("register_agent", {
          storeId: selectedStoreId,
          name: APP_NAME,
          deviceName: platform || "Computador",
          os: platform || null,
          appVersion: APP_VERSION,
        });
        if (!mountedRef.current) return;
        setSession(summary);
        await loadPrinters();
        if (mountedRef.current) showSuccess(TEXTS.registered);
      },
      TEXTS.register,
    );
  };

  const forget = useCallback(() => {
    setSession(EMPTY_SESSION);
    setStores([]);
    setSelectedStoreId("");
    setPassword("");
    setEmail("");
    setShowPassword(false);
  }, []);

  const currentStoreId = session.store_id ? session.store_id : selectedStoreId;
  return {
    session,
    loading,
    startupFailed,
    email,
    password,
    showPassword,
    stores,
    selectedStoreId,
    currentStore: stores.find((store) => store.id === currentStoreId),
    setEmail,
    setPassword,
    toggleShowPassword: () => setShowPassword((shown) => !shown),
    selectStore: setSelectedStoreId,
    retryStartUp,
    signIn,
    refreshStores: () => void runAction("stores", loadStores, TEXTS.stores),
    register,
    forget,
  };
}

import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { safeErrorText } from "../safeErrorText";

export type MountedRef = RefObject<boolean>;

// True while the page is mounted: state is only changed after a command's
// answer while it still is. Call it before the hooks that read it, so it is
// set before their effects run.
export function useMountedRef(): MountedRef {
  const mountedRef = useRef(false);
  useLayoutEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
    };
  }, []);
  return mountedRef;
}

// The action that is running ("" when none) and the page's alerts.
export interface ActionState {
  busyAction: string;
  errorText: string;
  successText: string;
}

export type Actions = ActionState & {
  showError: (text: string) => void;
  showSuccess: (text: string) => void;
  runAction: (name: string, action: () => Promise<void>, fallback: string) => Promise<void>;
};

// One button action at a time, with the page's error and success alerts.
export function useActions(mountedRef: MountedRef): Actions {
  const [busyAction, setBusyAction] = useState("");
  const [errorText, setErrorText] = useState("");
  const [successText, setSuccessText] = useState("");
  const busyRef = useRef(false);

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
    [mountedRef],
  );

  return {
    busyAction,
    errorText,
    successText,
    showError: setErrorText,
    showSuccess: setSuccessText,
    runAction,
  };
}

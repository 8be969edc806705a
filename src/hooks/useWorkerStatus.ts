import { useCallback, useEffect, useRef, useState } from "react";
import { callCommand } from "../commands";
import { TEXTS } from "../texts";
import type { WorkerStatus } from "../types";

export const STATUS_POLL_DELAY_MS = 3000;

export const INITIAL_WORKER_STATUS: WorkerStatus = {
  state: "starting",
  message: "Verificando conexão…",
};

// Equal answers keep the state as it is: an idle window then neither
// re-renders nor repaints at every poll.
function sameStatus(a: WorkerStatus, b: WorkerStatus): boolean {
  return (
    a.state === b.state &&
    a.message === b.message &&
    (a.last_printed_order ?? null) === (b.last_printed_order ?? null)
  );
}

export interface WorkerStatusState {
  workerStatus: WorkerStatus;
  online: boolean;
  // Drops answers still on their way for the session that ended.
  endSession: () => void;
}

// Polls the worker's status while `polling` holds: one call at a time, the
// next one 3 s after each answer.
export function useWorkerStatus(polling: boolean): WorkerStatusState {
  const [workerStatus, setWorkerStatusState] = useState<WorkerStatus>(INITIAL_WORKER_STATUS);
  const shown = useRef<WorkerStatus>(INITIAL_WORKER_STATUS);
  const setWorkerStatus = useCallback((status: WorkerStatus) => {
    if (sameStatus(shown.current, status)) return;
    shown.current = status;
    setWorkerStatusState(status);
  }, []);
  const sessionGeneration = useRef(0);
  const statusCallInFlight = useRef<Promise<unknown> | null>(null);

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
      const call = callCommand("get_worker_status");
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
  }, [polling, setWorkerStatus]);

  const endSession = useCallback(() => {
    sessionGeneration.current += 1;
    setWorkerStatus(INITIAL_WORKER_STATUS);
  }, [setWorkerStatus]);

  return {
    workerStatus,
    online: workerStatus.state === "ready" || workerStatus.state === "printing",
    endSession,
  };
}

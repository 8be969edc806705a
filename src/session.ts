import type { SessionSummary } from "./types";

export const EMPTY_SESSION: SessionSummary = { authenticated: false, registered: false };

export interface RestoredContext {
  session: SessionSummary;
  contextFailed: boolean;
  contextError?: unknown;
}

// A failing follow-up still leaves the restored session usable.
export async function restoreSessionContext(
  loader: () => Promise<SessionSummary>,
  followUp: (session: SessionSummary) => Promise<void>,
): Promise<RestoredContext> {
  const session = await loader();
  try {
    await followUp(session);
    return { session, contextFailed: false };
  } catch (contextError) {
    return { session, contextFailed: true, contextError };
  }
}

declare global {
  interface Window {
    __PELMAR_SHELL__?: boolean;
    __PELMAR_INVOKE__?: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  }
}

// The shell sets its marker before any page script runs, so reading it once is enough.
export const isNativeShell: boolean =
  typeof window !== "undefined" && window.__PELMAR_SHELL__ === true;

// The platform name that the web view reports for this computer ("Win32" in
// WebView2, "Linux x86_64" in WebKitGTK), or "" when it reports none. The web
// view runs inside the agent, so this is also the agent's system.
export function hostPlatformName(): string {
  return typeof navigator !== "undefined" && typeof navigator.platform === "string"
    ? navigator.platform
    : "";
}

export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const invoke = typeof window !== "undefined" ? window.__PELMAR_INVOKE__ : undefined;
  if (!isNativeShell || typeof invoke !== "function") {
    return Promise.reject(new Error(`command bridge unavailable: ${name}`));
  }
  try {
    return Promise.resolve(invoke(name, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

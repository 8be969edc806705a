declare global {
  interface Window {
    __PELMAR_SHELL__?: boolean;
    __PELMAR_INVOKE__?: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  }
}

// The shell sets its marker before any page script runs, so reading it once is enough.
export const isNativeShell: boolean =
  typeof window !== "undefined" && window.__PELMAR_SHELL__ === true;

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

// Whole words only: "selecionar" or "select_all" are ordinary texts.
const REVEALING_WORD = /(?<![A-Za-z0-9_])(?:select|insert|stack|bearer)(?![A-Za-z0-9_])/i;

// Shows a command's own message only when it is short, plain text that cannot
// leak markup, queries, stack traces or credentials.
export function safeErrorText(value: unknown, fallback: string): string {
  if (typeof value !== "string") return fallback;
  if (value.length >= 400) return fallback;
  if (value.includes("<") || value.includes(">")) return fallback;
  if (REVEALING_WORD.test(value)) return fallback;
  return value;
}

import { describe, expect, it } from "vitest";
import { safeErrorText } from "../safeErrorText";

const FALLBACK = "Não foi possível entrar. Confira seus dados e a conexão.";

describe("safeErrorText", () => {
  it.each<[string, unknown, boolean]>([
    ["a plain message", "E-mail ou senha inválidos.", true],
    ["399 characters", "a".repeat(399), true],
    ["400 characters", "a".repeat(400), false],
    ["399 UTF-16 units with an emoji", "😀" + "a".repeat(397), true],
    ["400 UTF-16 units with an emoji", "😀" + "a".repeat(398), false],
    ["an opening angle bracket", "falha <b>", false],
    ["a closing angle bracket", "a > b", false],
    ["SELECT as a word", "SELECT * FROM users", false],
    ["insert after punctuation", "erro:insert falhou", false],
    ["stack as a word", "veja o stack", false],
    ["Bearer as a word", "Authorization: Bearer abc", false],
    ["selecionar (not a whole word)", "Erro ao selecionar a loja", true],
    ["select_all (underscore joins the word)", "falha em select_all", true],
    ["select2 (digit joins the word)", "falha em select2", true],
    ["stacked (longer word)", "itens stacked", true],
    ["accented letter next to the word", "éstack", false],
    ["an empty text", "", true],
    ["an Error object", new Error("falha"), false],
    ["a number", 42, false],
    ["null", null, false],
    ["an object", { message: "falha" }, false],
  ])("%s", (_case, value, shown) => {
    expect(safeErrorText(value, FALLBACK)).toBe(shown ? value : FALLBACK);
  });
});

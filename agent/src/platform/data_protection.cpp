/*
 * Standard base64 with '=' padding, plus the text form of protected secrets. protect_text seals
 * the secret through DataProtection and prefixes the base64 of the sealed bytes; unprotect_text
 * undoes this and passes text without the prefix through unchanged. Decoding accepts only
 * canonical padded input, so a malformed stored token fails before the protection is called.
 */
#include "platform/data_protection.hpp"

#include <array>
#include <cstdint>

namespace pelmar {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and "=="; two give three and "=". Example: "M" (0x4D)
    // gives n = 0x4D0000 and the output "TQ==".
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Unpadded input, whose length is not a multiple of four, is refused.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' is accepted only in the last group and only in its third or fourth place.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      // A character after '=' ends the decode, so "TQ=A" is refused.
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    // Bits under the padding must be zero, so each text decodes from one spelling only.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    // Two pads leave one byte and one pad leaves two. "TR==" is refused because the bits under its
    // padding are not zero, although its first byte is the same as in "TQ==".
    out += static_cast<char>(n >> 16 & 0xFF);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

bool is_protected_text(std::string_view stored) { return stored.starts_with(protected_text_prefix); }

ProtectionResult<std::string> protect_text(DataProtection& protection, std::string_view secret) {
  auto sealed = protection.protect(secret);
  if (!sealed) return std::unexpected(std::move(sealed).error());
  return std::string(protected_text_prefix) + base64_encode(*sealed);
}

ProtectionResult<std::string> unprotect_text(DataProtection& protection, std::string_view stored) {
  if (!is_protected_text(stored)) return std::string(stored);
  auto sealed = base64_decode(stored.substr(protected_text_prefix.size()));
  // Bad base64 counts as refused rather than unreachable: the stored text is damaged, so asking
  // again cannot succeed.
  if (!sealed) return protection_refused("o token protegido não está em base64 válido");
  return protection.unprotect(*sealed);
}

}  // namespace pelmar

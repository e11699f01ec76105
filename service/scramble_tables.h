#pragma once

// The scrambler's two tables. The client and the reference site both include
// this file, so the site decodes command requests with exactly these tables.
//
// Shape: every printable code unit 32..126 has an entry. 94 entries are single,
// pairwise different characters; the entry of ScrambleEscapeKey is the
// three-character ScrambleEscape. The one printable character that no single
// entry produces is ScrambleEscapedChar. It is '#' on purpose: a scrambled text
// travels unencoded in a URL query, where '#' would start a fragment and never
// reach the site. The input that scrambles to a space is the backtick, rarely
// typed in IDs and passwords; a space cannot travel raw in an HTTP request
// line, so the transport sends it as %20 (see http_exchange.cpp).

namespace tulgo::scramble {

inline constexpr char16_t kFirst = 32;
inline constexpr char16_t kLast = 126;
inline constexpr int kSize = kLast - kFirst + 1;  // 95

inline constexpr char16_t ScrambleEscapeKey = u'_';
inline constexpr char16_t ScrambleEscape[] = u"~^~";
inline constexpr char16_t ScrambleEscapedChar = u'#';

// Entry i is the single-character scramble of code unit 32 + i; the entry of
// ScrambleEscapeKey is unused here (it scrambles to ScrambleEscape).
inline constexpr char16_t ScrambleSingles[kSize + 1] =
    u"v5=U~Qy;W@n-EAztK!m7_g.w1\\S'TcjG8\"*Md,>X[L$9lxPC/H0?qs%|uFOR{fD? :`}42N3iY&JVkIb](o)Bp6^areh<Z+";

// Entry i is the plain character of scrambled code unit 32 + i.
inline constexpr char16_t UnscrambleTable[kSize + 1] =
    u"`1A_JVj;qsB~E+6PR8egd!v3@Ka'|\"FS)-tO^,Y?Qnk0ICfZN%[:<#l(Gi}H9pw4bxo=Dz]5{h>mL2*ruTyU/X 7M&.\\Wc$";

}  // namespace tulgo::scramble

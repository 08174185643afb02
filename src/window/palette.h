#pragma once

// Colours of the desktop window, 24-bit RGB. Kept free of Qt so the row logic in the core can use them.
// Internal linkage on purpose: the setup wizard has a palette of its own under some of the same names.
constexpr const char* BG = "#0a0a0c";
constexpr const char* SURFACE = "#111114";
constexpr const char* SURFACE2 = "#18181d";
constexpr const char* SURFACE3 = "#1f1f26";
constexpr const char* BORDER = "#2a2a32";
constexpr const char* TEXT = "#f0f0f5";
constexpr const char* TEXT2 = "#9898a8";
constexpr const char* TEXT3 = "#4a4a5a";
constexpr const char* GREEN = "#30d158";
constexpr const char* GREEN_DIM = "#1a3525";
constexpr const char* BLUE_DIM = "#0a1e3a";
constexpr const char* RED = "#ff453a";

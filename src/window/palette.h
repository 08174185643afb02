#pragma once

// Colours of the desktop window, 24-bit RGB. Kept free of Qt so the row logic in the core can use them.
inline constexpr const char* BG = "#0a0a0c";
inline constexpr const char* SURFACE = "#111114";
inline constexpr const char* SURFACE2 = "#18181d";
inline constexpr const char* SURFACE3 = "#1f1f26";
inline constexpr const char* BORDER = "#2a2a32";
inline constexpr const char* TEXT = "#f0f0f5";
inline constexpr const char* TEXT2 = "#9898a8";
inline constexpr const char* TEXT3 = "#4a4a5a";
inline constexpr const char* GREEN = "#30d158";
inline constexpr const char* GREEN_DIM = "#1a3525";
inline constexpr const char* BLUE_DIM = "#0a1e3a";
inline constexpr const char* RED = "#ff453a";

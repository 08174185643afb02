#pragma once

#include <QImage>

#include <string>

// The QR code of the remote's address as the desktop shows it.
inline constexpr int QR_MODULE_PIXELS = 5;
inline constexpr int QR_BORDER_MODULES = 1;
inline constexpr int QR_IMAGE_SIZE = 96;

// The QR code of `text` (level M, smallest version, 5 px per module, 1-module border, black on white),
// resampled smoothly to 96 x 96 RGB. Throws std::exception with a readable reason on failure.
QImage make_qr_image(const std::string& text);

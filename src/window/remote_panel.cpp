// The remote-access panel: the address phones open, as text and as a QR code.
#include "window/remote_panel.h"

#include "controller/controller.h"
#include "remote/local_address.h"

#include <QLabel>
#include <QLineEdit>

#include <qrcodegen.hpp>

#include <iostream>
#include <stdexcept>

// Each dark module is painted as a QR_MODULE_PIXELS-square black block, with a white quiet zone of
// QR_BORDER_MODULES modules on every side. The -1 mask lets the library choose the mask. Text too
// long for the largest version makes the encoder throw, and render_qr catches that.
QImage make_qr_image(const std::string& text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    // encodeText would raise the level when the version has room to spare; the panel promises level M.
    const QrCode code = QrCode::encodeSegments(QrSegment::makeSegments(text.c_str()), QrCode::Ecc::MEDIUM,
                                               QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
    // Example: a version 1 code is 21 modules wide, so the raster side is (21 + 2 ×
    // QR_BORDER_MODULES) × QR_MODULE_PIXELS.
    const int modules = code.getSize() + 2 * QR_BORDER_MODULES;
    QImage raster(modules * QR_MODULE_PIXELS, modules * QR_MODULE_PIXELS, QImage::Format_RGB888);
    if (raster.isNull())
        throw std::runtime_error("cannot allocate the QR image");
    raster.fill(Qt::white);
    for (int y = 0; y < code.getSize(); ++y) {
        for (int x = 0; x < code.getSize(); ++x) {
            if (!code.getModule(x, y))
                continue;
            const int left = (x + QR_BORDER_MODULES) * QR_MODULE_PIXELS;
            const int top = (y + QR_BORDER_MODULES) * QR_MODULE_PIXELS;
            for (int dy = 0; dy < QR_MODULE_PIXELS; ++dy) {
                // RGB888 uses 3 bytes per pixel, so the column offset is multiplied by 3. scanLine
                // accounts for any padding at the end of each row.
                uchar* line = raster.scanLine(top + dy) + left * 3;
                std::fill(line, line + QR_MODULE_PIXELS * 3, uchar(0));
            }
        }
    }
    // The image is resized to exactly QR_IMAGE_SIZE square with smooth filtering, then converted
    // back so the result is always RGB888. The size check turns a failed allocation into an
    // exception.
    QImage scaled =
        raster.scaled(QR_IMAGE_SIZE, QR_IMAGE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    if (scaled.isNull() || scaled.width() != QR_IMAGE_SIZE || scaled.height() != QR_IMAGE_SIZE)
        throw std::runtime_error("cannot scale the QR image");
    return scaled;
}

void AbletonLANController::fill_remote_panel() {
    const std::string url = "http://" + get_local_ip() + ":" + std::to_string(config.web_port);
    web_var = QString::fromStdString(url);
    if (web_label) {
        web_label->setReadOnly(false);
        web_label->setText(web_var);
        web_label->setReadOnly(true);
    }
    render_qr(url);
    std::cout << "\nAbre en el tel\u00e9fono:\n" << url << "\n" << std::endl;
}

// On any std::exception, qr_imgtk is reset to an empty pixmap and the label shows "QR error:"
// followed by the message. A null qr_label only skips the display.
void AbletonLANController::render_qr(const std::string& url) {
    try {
        qr_imgtk = QPixmap::fromImage(make_qr_image(url));
        if (qr_imgtk.isNull())
            throw std::runtime_error("cannot convert the QR image");
        if (qr_label)
            qr_label->setPixmap(qr_imgtk); // replaces the "QR starting…" text
    } catch (const std::exception& e) {
        qr_imgtk = QPixmap();
        if (qr_label) {
            qr_label->clear();
            qr_label->setText(QString("QR error:\n") + QString::fromUtf8(e.what()));
        }
    }
}

// The remote-access panel: the LAN address, the URL field, the console lines and a QR code that decodes.
#include "remote/local_address.h"
#include "remote_fixture.h"
#include "window/remote_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QUdpSocket>

#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

struct Decoded {
    std::string text;
    std::string ec_level;
};

// Phones see the code several times larger than its 96 pixels; enlarge it the same way before reading it.
std::optional<Decoded> decode_qr(const QImage& image) {
    // Scales by 4 to 384 by 384 and forces RGB888 so the bytes match the RGB ImageView below,
    // whose row stride is taken from bytesPerLine.
    const QImage big =
        image.scaled(image.width() * 4, image.height() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::ImageView view(big.constBits(), big.width(), big.height(), ZXing::ImageFormat::RGB,
                                static_cast<int>(big.bytesPerLine()));
    // An invalid result means no code was found; it becomes nullopt so callers can ASSERT on it.
    const auto result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return Decoded{result.text(), result.ecLevel()};
}

TEST(QrImage, IsA96PixelRgbCodeAtLevelMThatDecodesToTheText) {
    // The cases include the longest dotted address, the placeholder text and the highest port, so
    // every URL shape the panel may show must fit in the fixed 96-pixel code at level M.
    for (const std::string url :
         {"http://10.0.0.2:8765", "http://192.168.178.100:8765", "http://255.255.255.255:8765",
          "http://TU_IP_DEL_MAC:8765", "http://127.0.1.1:65535"}) {
        const QImage image = make_qr_image(url);
        EXPECT_EQ(image.size(), QSize(96, 96)) << url;
        EXPECT_EQ(image.format(), QImage::Format_RGB888) << url;
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white)) << url; // the quiet zone
        const auto decoded = decode_qr(image);
        ASSERT_TRUE(decoded) << url;
        EXPECT_EQ(decoded->text, url);
        EXPECT_EQ(decoded->ec_level, "M") << url;
    }
}

TEST(QrImage, TextTooLongForAnyVersionIsAnError) {
    // 5000 characters exceed what any QR version holds, so make_qr_image must throw rather than
    // return an image.
    EXPECT_THROW(make_qr_image(std::string(5000, 'x')), std::exception);
}

TEST(LocalAddress, RouteLookupOnlyConnectsAndNeverSends) {
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    EXPECT_EQ(route_local_address("127.0.0.1", listener.localPort()), "127.0.0.1");
    EXPECT_FALSE(wait_until([&] { return listener.hasPendingDatagrams(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(route_local_address("not an address", 80), std::nullopt);
}

TEST(LocalAddress, IsADottedAddressOrThePlaceholder) {
    // Either four dot-separated groups of one to three digits or the fixed placeholder string,
    // whichever this machine yields.
    const std::string ip = get_local_ip();
    EXPECT_TRUE(std::regex_match(ip, std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})")) ||
                ip == "TU_IP_DEL_MAC")
        << ip;
}

class RemotePanelTest : public RemoteFixture {};

TEST_F(RemotePanelTest, PanelShowsTheUrlItsCodeAndPrintsIt) {
    // Stdout is captured around start_controller because the URL is printed while the controller
    // is built.
    testing::internal::CaptureStdout();
    start_controller(0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string url = "http://" + get_local_ip() + ":" + std::to_string(web_port());

    EXPECT_EQ(controller->web_var.toStdString(), url);
    // The label checks run only where the controller created the widget, since web_label and
    // qr_label may be null.
    if (controller->web_label) {
        EXPECT_EQ(controller->web_label->text().toStdString(), url);
        EXPECT_TRUE(controller->web_label->isReadOnly());
    }
    ASSERT_FALSE(controller->qr_imgtk.isNull());
    EXPECT_EQ(controller->qr_imgtk.size(), QSize(96, 96));
    const auto decoded = decode_qr(controller->qr_imgtk.toImage());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, url);
    if (controller->qr_label) {
        EXPECT_TRUE(controller->qr_label->text().isEmpty());
        EXPECT_EQ(controller->qr_label->pixmap().size(), QSize(96, 96));
    }
    // An empty line, the heading, the URL on its own line, an empty line.
    EXPECT_NE(out.find("\nAbre en el tel\u00e9fono:\n" + url + "\n\n"), std::string::npos) << out;
}

TEST_F(RemotePanelTest, AnUnencodableAddressShowsTheReasonInsteadOfTheImage) {
    start_controller(-1);
    // render_qr is called directly with a 5000-character text too long to encode; the panel must
    // drop the image and show the error text instead.
    controller->render_qr(std::string(5000, 'x'));
    EXPECT_TRUE(controller->qr_imgtk.isNull());
    if (controller->qr_label) {
        EXPECT_TRUE(controller->qr_label->pixmap().isNull());
        EXPECT_TRUE(controller->qr_label->text().startsWith("QR error:\n"))
            << controller->qr_label->text().toStdString();
        // Longer than the heading alone, so a reason follows it.
        EXPECT_GT(controller->qr_label->text().size(), QString("QR error:\n").size());
    }
}

} // namespace

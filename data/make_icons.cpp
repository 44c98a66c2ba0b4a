// Writes the application icon, drawn once as icon resource 128, as PNG files in
// the hicolor theme's sizes: make_icons OUT_DIR NAME writes
// OUT_DIR/<N>x<N>/apps/NAME.png for every size. Sizes that are whole multiples
// of the drawing keep its hard pixels; the others are smoothed.
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

#include "res/res.h"

namespace {

constexpr UINT kAppIcon = 128;
constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons OUT_DIR NAME\n");
        return 2;
    }
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    QImage icon;
    if (!vlm::res::Icon(kAppIcon, &data, &size) ||
        !icon.loadFromData(data, static_cast<int>(size), "XPM")) {
        std::fprintf(stderr, "make_icons: icon %u cannot be read\n", kAppIcon);
        return 1;
    }
    icon = icon.convertToFormat(QImage::Format_ARGB32);
    for (const int edge : kSizes) {
        const bool whole = edge % icon.width() == 0;
        const QImage image = icon.scaled(edge, edge, Qt::IgnoreAspectRatio,
                                         whole ? Qt::FastTransformation : Qt::SmoothTransformation);
        const std::filesystem::path folder = std::filesystem::path(argv[1]) /
                                             (std::to_string(edge) + "x" + std::to_string(edge)) /
                                             "apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string file = (folder / (std::string(argv[2]) + ".png")).string();
        if (ec || !image.save(QString::fromStdString(file), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}

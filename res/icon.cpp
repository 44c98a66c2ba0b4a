// Icon resource 128, the application icon: a green download arrow over a blue
// disc, drawn for this program. It is kept as XPM rows, a text image format
// that the toolkit reads from bytes, so the tree holds no binary file.
#include <iterator>
#include <string>

#include "res/res.h"

namespace vlm::res {
namespace {

constexpr UINT kAppIcon = 128;

constexpr const char* kAppIconRows[] = {
    "32 32 9 1",
    ". c None",
    "o c #1F3A5F",
    "d c #4F86C6",
    "l c #A7C7EE",
    "r c #2E5C94",
    "w c #E8F0FA",
    "g c #0F5A24",
    "a c #2E9E4A",
    "e c #5CC47A",
    "................................",
    "................................",
    "............gggggggg............",
    "...........ogeeeaaago...........",
    ".........ooogeeeaaagooo.........",
    ".......ooollgeeeaaagddooo.......",
    "......oollllgeeeaaagddddoo......",
    ".....oolllllgeeeaaagdddddoo.....",
    "....oollllllgeeeaaagddddddoo....",
    "....olllllrrgeeeaaagrrdddddo....",
    "...oollllrrlgeeeaaagdrrddddoo...",
    "...odddlrrllgeeeaaagddrrddddo...",
    "..ooddddrlllgeeeaaagdddrddddoo..",
    "..oddddrddllgeeeaaagddddrddddo..",
    "..oddddrddddgeeeaaagddddrddddo..",
    "..oddddrddddgeeeaaagddddrddddo..",
    "..oddgggggggeeeeaaaagggggggddo..",
    "..odddgaaaaaaaaaaaaaaaaaagdddo..",
    "..oddddgaaaaaaaaaaaaaaaagddddo..",
    "..oddddrgaaaaaaaaaaaaaagrddddo..",
    "..oddddrdgaaaaaaaaaaaagdrddddo..",
    "..ooddddrdgaaaaaaaaaagdrddddoo..",
    "...oddddrrgaaaaaaaaaagrrddddo...",
    "...ooddddrrgaaaaaaaagrrddddoo...",
    "....odddddrrgaaaaaagrrdddddo....",
    "....ooddddddrgaaaagrddddddoo....",
    ".....oodddddddgaagdddddddoo.....",
    "......oodddddddggdddddddoo......",
    ".......ooodddddggdddddooo.......",
    ".........oooddddddddooo.........",
    "...........oooooooooo...........",
    "................................",
};

// The rows as an XPM file, which is what an image reader expects.
std::string MakeXpm(const char* const* rows, std::size_t count) {
    std::string xpm = "/* XPM */\nstatic const char* icon[] = {\n";
    for (std::size_t i = 0; i < count; ++i) {
        xpm += '"';
        xpm += rows[i];
        xpm += i + 1 < count ? "\",\n" : "\"\n";
    }
    xpm += "};\n";
    return xpm;
}

const std::string& AppIconXpm() {
    static const std::string xpm = MakeXpm(kAppIconRows, std::size(kAppIconRows));
    return xpm;
}

}  // namespace

bool Icon(UINT id, const unsigned char** data, std::size_t* size) {
    if (id != kAppIcon || data == nullptr || size == nullptr)
        return false;
    const std::string& xpm = AppIconXpm();
    *data = reinterpret_cast<const unsigned char*>(xpm.data());
    *size = xpm.size();
    return true;
}

}  // namespace vlm::res

// Resource lookups: res/ registers its tables; the platform only asks.
#include <atomic>

#include "platform/resources/resources.h"

namespace vlm::ui {
namespace {

// Null until SetResourceProviders runs; until then the lookups below answer with an empty string,
// nullptr or false.
std::atomic<StringLookup> g_strings{nullptr};
std::atomic<TemplateLookup> g_templates{nullptr};
std::atomic<IconLookup> g_icons{nullptr};

}  // namespace

void SetResourceProviders(StringLookup strings, TemplateLookup templates, IconLookup icons) {
    g_strings = strings;
    g_templates = templates;
    g_icons = icons;
}

std::string LoadStr(UINT id) {
    // Read once into a local, so the null test and the call use the same function even if another
    // thread registers new providers in between.
    StringLookup lookup = g_strings;
    const char* text = lookup ? lookup(id) : nullptr;
    return text ? std::string(text) : std::string();
}

const DlgTemplate* FindTemplate(UINT id) {
    TemplateLookup lookup = g_templates;
    return lookup ? lookup(id) : nullptr;
}

bool FindIcon(UINT id, const unsigned char** data, std::size_t* size) {
    IconLookup lookup = g_icons;
    // A null data or size gives false before the provider is called.
    return lookup && data && size && lookup(id, data, size);
}

}  // namespace vlm::ui

// What a changed configstring triggers and the registration of its renderer handles: models with
// their portraits, images, fonts, the minimap and order-marker models, and find-or-register.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd.h"
#include "common/files.h"

namespace {

bool Renderer() { return cl_renderer_ready; }

// The handle is cleared even when the renderer is not ready and nothing can be released, so the
// slot reads as empty afterwards and a second call does nothing.
void FreeModel(rhandle_t &handle) {
    if (handle && Renderer() && re.R_FreeModel)
        re.R_FreeModel(handle);
    handle = 0;
}

void FreeImage(rhandle_t &handle) {
    if (handle && Renderer() && re.R_FreeImage)
        re.R_FreeImage(handle);
    handle = 0;
}

// Without a renderer or its entry point the result is 0, which callers treat like a failed load.
rhandle_t RegisterModel(const char *name) {
    return Renderer() && re.R_RegisterModel ? re.R_RegisterModel(name) : 0;
}

// The reload rule shared by models and images: true when the slot keeps what it has.
bool KeepsHandle(rhandle_t &handle, bool reload, const char *name, const char *old_text, void (*release)(rhandle_t &)) {
    if (!handle)
        return false;
    if (!reload)
        return true;
    // An empty name is never kept, so clearing a configstring gives up its handle. A null old_text
    // counts as a change.
    if (name[0] && old_text && strcmp(name, old_text) == 0)
        return true;
    release(handle);
    return false;
}

// "Units\Foo.mdx" -> "Units\Foo_Portrait.mdx"; false when the name has no ".m".
bool PortraitPath(const char *name, char *out, size_t size) {
    const char *dot = strstr(name, ".m");
    if (!dot)
        return false;
    // The precision of "%.*s" is an int, hence the cast. Everything from the dot on is appended
    // again after the suffix, so the extension survives.
    const int stem = static_cast<int>(dot - name) > 255 ? 255 : static_cast<int>(dot - name);
    snprintf(out, size, "%.*s_Portrait%s", stem, name, dot);
    return true;
}

// Splits "name,size" (16 without a comma).
void FontSpec(const char *text, char *name, size_t size, int *pixels) {
    // The last comma splits the text, so the name may contain commas itself: "a,b.ttf,20" becomes
    // "a,b.ttf" and 20.
    const char *comma = strrchr(text, ',');
    if (!comma) {
        snprintf(name, size, "%s", text);
        *pixels = 16;
        return;
    }
    snprintf(name, size, "%.*s", static_cast<int>(comma - text), text);
    *pixels = atoi(comma + 1);
}

}  // namespace

void CL_RegisterModelConfigString(int index, bool reload, const char *old_text) {
    // Slot 0 is never filled, because index 0 means "none" to those who call CL_ModelIndex and its
    // siblings.
    const int slot = index - CS_MODELS;
    if (slot < 1 || slot >= MAX_MODELS)
        return;
    const char *name = cl.configstrings[index];
    if (KeepsHandle(cl.model_draw[slot], reload, name, old_text, FreeModel))
        return;
    // The model is about to change here, so the portrait of the former name must go too. This
    // comes before the test for an empty name, or a cleared slot would keep its old portrait.
    FreeModel(cl.portrait_draw[slot]);
    if (!name[0])
        return;
    cl.model_draw[slot] = RegisterModel(name);
    if (!cl.model_draw[slot])
        fprintf(stderr, "CL_RegisterModelConfigString: failed to load %s\n", name);
    // The extra 16 bytes leave room for "_Portrait" after the longest name a configstring can
    // hold.
    char portrait[MAX_QPATH_CS + 16];
    // Portraits are optional: the file is looked for first, and without one the slot stays 0 and
    // no error is printed.
    if (PortraitPath(name, portrait, sizeof(portrait)) && FS_FileExists(portrait))
        cl.portrait_draw[slot] = RegisterModel(portrait);
}

void CL_RegisterImageConfigString(int index, bool reload, const char *old_text) {
    const int slot = index - CS_IMAGES;
    if (slot < 1 || slot >= MAX_IMAGES)
        return;
    const char *name = cl.configstrings[index];
    // The order of the tests matters: KeepsHandle releases the old image before an empty name ends
    // the function.
    if (KeepsHandle(cl.image_draw[slot], reload, name, old_text, FreeImage) || !name[0])
        return;
    if (Renderer() && re.R_RegisterImage)
        cl.image_draw[slot] = re.R_RegisterImage(name);
}

void CL_RegisterFontConfigString(int index, bool, const char *) {
    const int slot = index - CS_FONTS;
    // A slot that has a font keeps it, whatever the new text says; the reload arguments are
    // ignored.
    if (slot < 1 || slot >= MAX_FONTS || cl.font_draw[slot] || !cl.configstrings[index][0])
        return;
    char name[MAX_QPATH_CS];
    int pixels = 16;
    FontSpec(cl.configstrings[index], name, sizeof(name), &pixels);
    if (Renderer() && re.R_RegisterFont)
        cl.font_draw[slot] = re.R_RegisterFont(name, pixels);
}

void CL_RegisterOrderMarker() {
    // Released before the name is read, so an empty name leaves no marker at all.
    FreeModel(cl.order_marker);
    const char *name = cl.configstrings[11];
    if (!name[0])
        return;
    cl.order_marker = RegisterModel(name);
    if (!cl.order_marker)
        fprintf(stderr, "CL_RegisterOrderMarker: failed to load %s\n", name);
}

void CL_UpdateMinimapModel() {
    FreeModel(cl.minimap_model);
    const char *name = cl.configstrings[8];
    if (!name[0])
        return;
    cl.minimap_model = RegisterModel(name);
    if (!cl.minimap_model)
        fprintf(stderr, "CL_UpdateMinimapModel: failed to load %s\n", name);
}

void CL_UpdateConfigString(int index, const char *old_text) {
    // The ranges below exclude their base index, which is slot 0, and rely on the order models,
    // sounds, images, fonts.
    if (index == 11) {
        if (strcmp(cl.configstrings[11], old_text) != 0)
            CL_RegisterOrderMarker();
    } else if (index > CS_MODELS && index < CS_SOUNDS) {
        CL_RegisterModelConfigString(index, true, old_text);
    } else if (index > CS_IMAGES && index < CS_FONTS) {
        CL_RegisterImageConfigString(index, true, old_text);
    } else if (index > CS_SOUNDS && index < CS_IMAGES) {
        if (cl.configstrings[index][0])
            S_RegisterSound(cl.configstrings[index]);
    } else if (index > CS_FONTS && index < CS_FONTS + MAX_FONTS) {
        CL_RegisterFontConfigString(index, true, old_text);
    }
}

// Fills slots that have no handle yet; with reload off, a handle already present is kept without
// comparing names. Sounds and the single-purpose strings are not handled here.
void CL_RegisterConfigString(int index) {
    if (index > CS_MODELS && index < CS_SOUNDS)
        CL_RegisterModelConfigString(index, false, nullptr);
    else if (index > CS_IMAGES && index < CS_FONTS)
        CL_RegisterImageConfigString(index, false, nullptr);
    else if (index > CS_FONTS && index < CS_FONTS + MAX_FONTS)
        CL_RegisterFontConfigString(index, false, nullptr);
}

void CL_ConfigStringChanged(int index, const char *old_text) {
    // Until the refresh is prepared a change stays in cl.configstrings only, and no handle is
    // touched.
    if (cl.refresh_prepped) {
        CL_UpdateConfigString(index, old_text);
        if (index == 8 && strcmp(cl.configstrings[8], old_text) != 0)
            CL_UpdateMinimapModel();
    }
    if (index != 7 || !cl.configstrings[7][0])
        return;
    // The name is remembered before loading begins, so the same map announced again does not start
    // a second load.
    if (strcmp(cl.configstrings[7], cl_last_world) != 0) {
        snprintf(cl_last_world, sizeof(cl_last_world), "%s", cl.configstrings[7]);
        CL_BeginLoadingMap(cl.configstrings[7]);
    }
    // The server sends its loading screen before the configstrings: show it now that the map is known.
    if (CL_LoadingLayerStored())
        CL_PrepLoading();
}

// Find or register: a slot that already holds the name first, then the first slot with an empty
// configstring, so a name registers once and a server slot is never taken over.
namespace {

int FindOrRegister(int base, int count, const char *text, void (*reg)(int index)) {
    if (!text || !text[0])
        return 0;
    // The whole table is searched before a free slot is taken. With "a" in slot 1, slot 2 empty
    // and "b" in slot 3, asking for "b" returns 3 instead of registering it again in 2.
    for (int slot = 1; slot < count; ++slot)
        if (strcmp(cl.configstrings[base + slot], text) == 0)
            return slot;
    for (int slot = 1; slot < count; ++slot) {
        char *cs = cl.configstrings[base + slot];
        if (cs[0])
            continue;
        // The text must be stored before reg runs, because the register functions read the name
        // from the configstring. The slot is returned even when loading fails; its handle is then
        // 0.
        snprintf(cs, MAX_QPATH_CS, "%s", text);
        reg(base + slot);
        return slot;
    }
    // Reached when every slot is taken by another name.
    return 0;
}

}  // namespace

int CL_ModelIndex(const char *name) {
    return FindOrRegister(CS_MODELS, MAX_MODELS, name,
                          [](int index) { CL_RegisterModelConfigString(index, false, nullptr); });
}

int CL_ImageIndex(const char *name) {
    return FindOrRegister(CS_IMAGES, MAX_IMAGES, name,
                          [](int index) { CL_RegisterImageConfigString(index, false, nullptr); });
}

int CL_FontIndex(const char *name, int size) {
    char text[MAX_QPATH_CS];
    // The size is part of the text compared, so one font in two sizes takes two slots.
    snprintf(text, sizeof(text), "%s,%u", name ? name : "", static_cast<unsigned>(size));
    // FindOrRegister could not catch an empty name here, since the text would be ",16" and not
    // empty.
    if (!name || !name[0])
        return 0;
    return FindOrRegister(CS_FONTS, MAX_FONTS, text,
                          [](int index) { CL_RegisterFontConfigString(index, false, nullptr); });
}

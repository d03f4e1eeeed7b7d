// The FLTK toolkit's icons and clip, from the pixels that ui/res/make_resources.py writes.
#include "ui/toolkit/FltkImages.h"

#include "ui/DialogIds.h"
#include "ui/res/UpdaterImages.h"

bool LoadFltkIcon(int resourceId, FltkPixels& out) {
    const unsigned char* rgba = updater_images::IconRgba(resourceId);
    // An unknown id returns before out is touched, so the caller's pixels stay as they were.
    if (!rgba) return false;
    const int size = updater_images::iconSize;
    out.width = size;
    out.height = size;
    // Copies four bytes per pixel, 1024 for a 16 x 16 icon, so out owns its pixels.
    out.rgba.assign(rgba, rgba + size * size * 4);
    return true;
}

bool LoadFltkClip(int clipId, std::vector<FltkPixels>& frames) {
    if (clipId != IDR_AVI_DOWNLOAD) return false;
    using namespace updater_images;
    // Drops frames from an earlier load, since the loop appends.
    frames.clear();
    for (int f = 0; f < animFrameCount; ++f) {
        FltkPixels frame;
        frame.width = animWidth;
        frame.height = animHeight;
        frame.rgba.resize(static_cast<size_t>(animWidth * animHeight * 4));
        for (int i = 0; i < animWidth * animHeight; ++i) {
            // The clip stores three bytes per pixel and FltkPixels four: pixel 2 moves from bytes
            // 6-8 to 8-10, and byte 11 gets alpha 255, fully opaque.
            frame.rgba[static_cast<size_t>(i * 4)] = animFrames[f][i * 3];
            frame.rgba[static_cast<size_t>(i * 4 + 1)] = animFrames[f][i * 3 + 1];
            frame.rgba[static_cast<size_t>(i * 4 + 2)] = animFrames[f][i * 3 + 2];
            frame.rgba[static_cast<size_t>(i * 4 + 3)] = 255;
        }
        frames.push_back(std::move(frame));
    }
    return true;
}

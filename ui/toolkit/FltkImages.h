// Pixels of the dialog's icons and animation clip, for the FLTK toolkit.
#pragma once

#include <vector>

struct FltkPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;   // width * height * 4 bytes, rows from the top
};

// The 16 x 16 icon with this resource id; false for an unknown id.
bool LoadFltkIcon(int resourceId, FltkPixels& out);
// The frames of the clip with this resource id; false for an unknown id.
bool LoadFltkClip(int clipId, std::vector<FltkPixels>& frames);

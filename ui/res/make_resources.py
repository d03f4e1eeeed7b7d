#!/usr/bin/env python3
# Draws the dialog's icons and animation clip and writes them as .ico, .avi and UpdaterImages.h.
#
# The .ico/.avi files are what updater.rc embeds in the Windows library; UpdaterImages.h carries
# the same pixels as RGBA arrays for backends that draw the pictures themselves (FLTK).
# All outputs are committed, so the build never needs Python: run this script after changing
# a picture (python3 ui/res/make_resources.py) and commit what it wrote.
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 colours of the classic 4-bit palette, in their usual order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# One letter per palette entry; '.' is transparent.
LETTERS = {'K': 0, 'M': 1, 'G': 2, 'O': 3, 'N': 4, 'P': 5, 'T': 6, 'S': 7,
           'D': 8, 'R': 9, 'L': 10, 'Y': 11, 'B': 12, 'F': 13, 'A': 14, 'W': 15}

BOX_EMPTY = """
................
................
..DDDDDDDDDDDD..
..DKKKKKKKKKKW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DKWWWWWWWWSW..
..DSSSSSSSSSSW..
..WWWWWWWWWWWW..
................
................
"""

BOX_TICKED = """
................
................
..DDDDDDDDDDDD..
..DKKKKKKKKKKW..
..DKWWWWWWWWSW..
..DKWWWWWWKWSW..
..DKWWWWWKKWSW..
..DKWKWWKKKWSW..
..DKWKKKKKWWSW..
..DKWWKKKWWWSW..
..DKWWWKWWWWSW..
..DKWWWWWWWWSW..
..DSSSSSSSSSSW..
..WWWWWWWWWWWW..
................
................
"""

CLOSED_BOX = """
................
................
................
....KKKKKKKK....
...KYYYYYYYYK...
..KYYYYYYYYYYK..
.KKKKKKKKKKKKKK.
.KOOOOOOOOOOOOK.
.KOOOOOOOOOOOOK.
.KOOOOKKKKOOOOK.
.KOOOOKYYKOOOOK.
.KOOOOKKKKOOOOK.
.KOOOOOOOOOOOOK.
.KOOOOOOOOOOOOK.
.KKKKKKKKKKKKKK.
................
"""

OPEN_BOX = """
................
KK............KK
KYKK........KKYK
.KYYK......KYYK.
..KYYKKKKKKYYK..
.KKKKKKKKKKKKKK.
.KOOOOOOOOOOOOK.
.KOOOOOOOOOOOOK.
.KOOOOKKKKOOOOK.
.KOOOOKYYKOOOOK.
.KOOOOKKKKOOOOK.
.KOOOOOOOOOOOOK.
.KOOOOOOOOOOOOK.
.KKKKKKKKKKKKKK.
................
................
"""

ARROW = """
................
.....XXXXXX.....
.....XFFFFX.....
.....XFFFFX.....
.....XFFFFX.....
.....XFFFFX.....
.....XFFFFX.....
.XXXXXFFFFXXXXX.
..XFFFFFFFFFFX..
...XFFFFFFFFX...
....XFFFFFFX....
.....XFFFFX.....
......XFFX......
.......XX.......
................
................
"""

CHECK_MARK = """
................
................
.............GG.
............GLG.
...........GLLG.
..........GLLG..
..GG.....GLLG...
.GLLG...GLLG....
.GLLLG.GLLG.....
..GLLLGLLG......
...GLLLLLG......
....GLLLG.......
.....GLG........
......G.........
................
................
"""

EXCLAMATION = """
.......KK.......
......KYYK......
......KYYK......
.....KYYYYK.....
.....KYKKYK.....
....KYYKKYYK....
....KYYKKYYK....
...KYYYKKYYYK...
...KYYYKKYYYK...
..KYYYYKKYYYYK..
..KYYYYYYYYYYK..
.KYYYYYKKYYYYYK.
.KYYYYYKKYYYYYK.
KYYYYYYYYYYYYYYK
KKKKKKKKKKKKKKKK
................
"""

# resource id, file name, picture
ICONS = [
    (1011, 'box_empty.ico', BOX_EMPTY),
    (1010, 'box_ticked.ico', BOX_TICKED),
    (1008, 'package_closed.ico', CLOSED_BOX),
    (1009, 'package_open.ico', OPEN_BOX),
    (1013, 'arrow_green.ico', ARROW.replace('X', 'G').replace('F', 'L')),
    (1015, 'arrow_red.ico', ARROW.replace('X', 'M').replace('F', 'R')),
    (1017, 'check_mark.ico', CHECK_MARK),
    (1016, 'exclamation.ico', EXCLAMATION),
]


def parse(art):
    rows = [r for r in art.strip('\n').split('\n')]
    assert len(rows) == 16, len(rows)
    pixels = []
    for r in rows:
        assert len(r) == 16, r
        pixels.append([None if c == '.' else LETTERS[c] for c in r])
    return pixels


def ico_bytes(pixels):
    """A 16x16 4-bit icon with its transparency mask."""
    w = h = 16
    xor = bytearray()
    for y in reversed(range(h)):            # DIB rows go bottom-up
        row = [p if p is not None else 0 for p in pixels[y]]
        for x in range(0, w, 2):
            xor.append((row[x] << 4) | row[x + 1])
    mask = bytearray()
    for y in reversed(range(h)):
        bits = 0
        for x in range(w):
            bits = (bits << 1) | (1 if pixels[y][x] is None else 0)
        mask += struct.pack('>H', bits) + b'\0\0'   # rows padded to 32 bits
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', w, h, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


def rgba(pixels):
    out = []
    for row in pixels:
        for p in row:
            out += [0, 0, 0, 0] if p is None else list(PALETTE[p]) + [255]
    return out


# Animation: eight dots around a ring; the bright one walks round and leaves a fading trail.
ANIM_W, ANIM_H, ANIM_FRAMES, ANIM_FRAME_US = 32, 24, 8, 100000
BACKGROUND = (255, 255, 255)


def anim_frame(n):
    img = [[BACKGROUND for _ in range(ANIM_W)] for _ in range(ANIM_H)]
    cx, cy, ring, dot = (ANIM_W - 1) / 2, (ANIM_H - 1) / 2, 7.5, 2.6
    for k in range(8):
        age = (n - k) % 8                   # 0: the head
        shade = [(0, 170, 0), (40, 190, 40), (100, 205, 100), (150, 220, 150)]
        colour = shade[age] if age < 4 else (200, 200, 200)
        a = 2 * math.pi * k / 8 - math.pi / 2
        dx, dy = cx + ring * math.cos(a), cy + ring * math.sin(a)
        for y in range(ANIM_H):
            for x in range(ANIM_W):
                d = math.hypot(x - dx, y - dy)
                if d <= dot:
                    cov = min(1.0, dot + 0.5 - d)
                    old = img[y][x]
                    img[y][x] = tuple(int(round(old[i] * (1 - cov) + colour[i] * cov)) for i in range(3))
    return img


def chunk(fourcc, data):
    pad = b'\0' if len(data) % 2 else b''
    return fourcc + struct.pack('<I', len(data)) + data + pad


def riff_list(kind, fourcc, body):
    return kind + struct.pack('<I', len(body) + 4) + fourcc + body


def avi_bytes(frames):
    """An uncompressed 24-bit AVI with one video stream and an index."""
    frame_size = ANIM_W * 3 * ANIM_H        # 96-byte rows need no padding
    assert (ANIM_W * 3) % 4 == 0
    avih = struct.pack('<IIIIIIIIII4I', ANIM_FRAME_US, frame_size * 1000000 // ANIM_FRAME_US, 0,
                       0x10, len(frames), 0, 1, frame_size, ANIM_W, ANIM_H, 0, 0, 0, 0)
    strh = struct.pack('<4s4sIHHIIIIIIIIhhhh', b'vids', b'DIB ', 0, 0, 0, 0, 1,
                       1000000 // ANIM_FRAME_US, 0, len(frames), frame_size, 0xFFFFFFFF, 0,
                       0, 0, ANIM_W, ANIM_H)
    strf = struct.pack('<IiiHHIIiiII', 40, ANIM_W, ANIM_H, 1, 24, 0, frame_size, 0, 0, 0, 0)
    hdrl = riff_list(b'LIST', b'hdrl', chunk(b'avih', avih) +
                     riff_list(b'LIST', b'strl', chunk(b'strh', strh) + chunk(b'strf', strf)))
    movi_body = b''
    index = b''
    for img in frames:
        data = bytearray()
        for y in reversed(range(ANIM_H)):
            for (r, g, b) in img[y]:
                data += bytes((b, g, r))
        index += struct.pack('<4sIII', b'00db', 0x10, 4 + len(movi_body), len(data))
        movi_body += chunk(b'00db', bytes(data))
    movi = riff_list(b'LIST', b'movi', movi_body)
    return riff_list(b'RIFF', b'AVI ', hdrl + movi + chunk(b'idx1', index))


def c_array(values, per_line=24):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def main():
    # The arrays keep this script's layout: the formatter would rewrap every row.
    header = ['// Pixels of the dialog\'s icons and animation clip, written by make_resources.py.',
              '// clang-format off', '#pragma once', '', '#include <cstddef>', '', 'namespace updater_images {', '',
              '// Icons: 16 by 16, RGBA, rows top-down; alpha 0 is transparent.',
              'constexpr int iconSize = 16;', '']
    for rid, name, art in ICONS:
        pixels = parse(art)
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(ico_bytes(pixels))
        header.append('inline constexpr unsigned char icon%d[16 * 16 * 4] = {' % rid)
        header.append(c_array(rgba(pixels)))
        header.append('};')
    header.append('')
    header.append('// The icon of a resource id, or null for an id that has none.')
    header.append('inline const unsigned char* IconRgba(int resourceId) {')
    header.append('    switch (resourceId) {')
    for rid, _, _ in ICONS:
        header.append('    case %d: return icon%d;' % (rid, rid))
    header.append('    default: return nullptr;')
    header.append('    }')
    header.append('}')
    header.append('')
    frames = [anim_frame(n) for n in range(ANIM_FRAMES)]
    with open(os.path.join(HERE, 'busy.avi'), 'wb') as f:
        f.write(avi_bytes(frames))
    header.append('// Animation clip (video resource 1006): frames of RGB, rows top-down.')
    header.append('constexpr int animWidth = %d;' % ANIM_W)
    header.append('constexpr int animHeight = %d;' % ANIM_H)
    header.append('constexpr int animFrameCount = %d;' % ANIM_FRAMES)
    header.append('constexpr int animFrameMs = %d;' % (ANIM_FRAME_US // 1000))
    header.append('inline constexpr unsigned char animFrames[%d][%d * %d * 3] = {' % (ANIM_FRAMES, ANIM_W, ANIM_H))
    for img in frames:
        header.append('  {')
        header.append(c_array([c for row in img for px in row for c in px], 32))
        header.append('  },')
    header.append('};')
    header.append('')
    header.append('}  // namespace updater_images')
    with open(os.path.join(HERE, 'UpdaterImages.h'), 'w') as f:
        f.write('\n'.join(header) + '\n')


if __name__ == '__main__':
    main()

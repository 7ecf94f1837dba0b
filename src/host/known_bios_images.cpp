// The four supported retail BIOS dumps (512 KiB each).
#include "host/known_bios_images.h"

const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288},
};

// GS recording as the DMA controller and the "gs" worker reach it, and the
// file's layout as the replay reads it.
#pragma once

#include <cstddef>
#include <cstdint>

struct GsDisplayRegs;

// The first 16 bytes of every recording.
constexpr char GSREC_MAGIC[16] = "tovask gsrec 1";
// Record types; each record is a 16-byte header {i32 type, u32 length, 8 zero
// bytes}, then the data padded with zeros to a multiple of 16.
enum GsrecType { GSREC_VIF1 = 1, GSREC_GIF = 2, GSREC_VIF1_TAG = 3, GSREC_PICTURE = 4 };
constexpr size_t GSREC_HEADER = 16;
constexpr uint32_t GSREC_TAG_BYTES = 8;
constexpr uint32_t GSREC_PICTURE_BYTES = 40;

// Every channel transfer (kind 0) and TTE tag (kind 1), before it is processed.
void gsrec_dma(int channel, int kind, const void *data, uint32_t bytes);
// The recorder's end-of-picture point, before each picture close on the
// worker, with the display registers the close was posted with.
void gsrec_vsync(const GsDisplayRegs &disp);
// One record into the open recording; 0, or -1 after a write error (which
// ends the recording).
int gsrec_write(int type, const void *data, uint32_t length);

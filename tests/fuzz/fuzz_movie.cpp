// Damaged movie files through the movie player's custom I/O context: the
// input is a file of a disc image of its own (2048-byte sectors, from sector
// 17 on), decoded unpaced with a budget of frames so that one input stays
// quick. The last byte's low bit makes the file's extent claim sectors past
// the image's end, as a damaged directory record would.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_util.h"
#include "game/movie_internal.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

namespace {

constexpr uint32_t FILE_SECTOR = 17;
constexpr uint32_t FRAME_BUDGET = 32;

MemFile image;
std::vector<uint8_t> bytes;
MovieReader reader;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_level = 0;
    av_log_set_level(AV_LOG_QUIET);
    return image.open("movie") ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16u << 20) return 0;
    bytes.assign((size_t)FILE_SECTOR * 2048, 0);
    bytes[16 * 2048] = 1;  // the volume descriptor disc_open looks for
    memcpy(&bytes[16 * 2048 + 1], "CD001", 5);
    bytes.insert(bytes.end(), data, data + size);
    bytes.resize((bytes.size() + 2047) / 2048 * 2048);
    if (!image.fill(bytes.data(), bytes.size()) || disc_open(image.path) != 0) return 0;

    reader = MovieReader{};
    reader.first_sector = FILE_SECTOR;
    reader.size = (uint32_t)size + (size && (data[size - 1] & 1) ? 4 * 2048 : 0);
    MovieDecodeLimits limits;
    limits.paced = false;
    limits.max_frames = FRAME_BUDGET;
    movie_decode(&reader, limits);
    return 0;
}

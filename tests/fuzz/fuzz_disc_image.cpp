// The disc image as a file of any of the four sector layouts: the volume
// check, file look-ups through the ISO 9660 tree, reads of what they find and
// the boot name from SYSTEM.CNF.
#include <cstdint>
#include <vector>

#include "fuzz_util.h"
#include "runtime/disc/boot.h"
#include "runtime/disc/disc_image.h"
#include "runtime/log.h"

namespace {

MemFile image;

const char *const names[] = {
    "\\SYSTEM.CNF;1",
    "\\ZZEU_123.45;1",
    "\\ZZJP_678.90;1",
    "SYSTEM.CNF",
    "\\DATA\\SOUND\\BGM.ADX;1",
    "\\F10.TXT;1",
    "\\BOOT\\ZZEU_123.45;1",
    "",
    "\\",
};

void close_image()
{
    std::lock_guard<std::mutex> g(disc_image.lock);
    if (disc_image.file >= 0) close(disc_image.file);
    disc_image.file = -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    log_level = 0;
    return image.open("disc") ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!image.fill(data, size) || disc_open(image.path) != 0) return 0;
    static std::vector<uint8_t> buf(16 * 2048);
    for (const char *name : names) {
        uint32_t sector = 0, length = 0;
        uint8_t date[7];
        if (!iso_find_file(name, &sector, &length, date)) continue;
        uint32_t sectors = (length + 2047) / 2048;
        disc_read(sector, sectors < 16 ? sectors : 16, buf.data());
    }
    boot_name_from_disc();
    // Each input stands alone: no image stays open into the next.
    close_image();
    return 0;
}

// Fuzz target: the installer's disc image check on any file contents. The
// input becomes a regular file (a memory file reached by its /proc name), as
// the check examines nothing else.
#include "image_check.h"
#include "installer.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int image_file()
{
    static const int fd = memfd_create("fuzz_image_check", MFD_CLOEXEC);
    return fd;
}

bool put(int fd, const uint8_t *data, size_t size)
{
    if (ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = image_file();
    if (fd < 0 || !put(fd, data, size)) abort();
    const ImageCheck check = check_image(QString("/proc/self/fd/%1").arg(fd));

    // What every result must hold, whatever the image.
    if (check.message.isEmpty() || check.image_size != qint64(size) || check.exe.size() > qint64(max_boot_file))
        abort();
    if (check.ok != !check.exe_name.isEmpty()) abort();
    if (check.ok && sha1_hex(check.exe) != QLatin1String(check.european ? releases[0].exe_sha1 : releases[1].exe_sha1))
        abort();
    return 0;
}

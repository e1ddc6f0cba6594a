// Rewrites a 2048-byte-sector disc image in another physical layout:
//   iso_layout IN OUT 2352 16   raw Mode 1 sectors
//   iso_layout IN OUT 2352 24   raw Mode 2 Form 1 sectors
//   iso_layout IN OUT 2448 0    2448-byte sectors
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: iso_layout IN OUT SECTOR_SIZE DATA_OFFSET\n");
        return 2;
    }
    long size = atol(argv[3]), offset = atol(argv[4]);
    if (size < 2048 + offset || offset < 0) {
        fprintf(stderr, "iso_layout: bad layout %ld/%ld\n", size, offset);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb"), *out = fopen(argv[2], "wb");
    if (!in || !out) {
        perror("iso_layout");
        return 1;
    }
    static unsigned char data[2048], sector[2448];
    for (long lba = 0; fread(data, 1, 2048, in) == 2048; lba++) {
        memset(sector, 0, sizeof sector);
        if (offset) {  // sync pattern, address and mode, as a raw sector starts
            memset(sector + 1, 0xFF, 10);
            long a = lba + 150;
            sector[12] = (unsigned char)(a / 75 / 60);
            sector[13] = (unsigned char)(a / 75 % 60);
            sector[14] = (unsigned char)(a % 75);
            sector[15] = offset == 16 ? 1 : 2;
        }
        memcpy(sector + offset, data, 2048);
        if (fwrite(sector, 1, (size_t)size, out) != (size_t)size) {
            perror("iso_layout");
            return 1;
        }
    }
    if (fclose(out) != 0) {
        perror("iso_layout");
        return 1;
    }
    fclose(in);
    return 0;
}

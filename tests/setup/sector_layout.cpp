// Rewrites an image of 2048-byte sectors in a raw layout:
//   sector_layout IN OUT SIZE OFFSET   (2352 16, 2352 24 or 2448 0)
// Raw sectors get the sync pattern, the sector address and a mode byte in
// front of the user data; the rest of each stored sector is zero.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s IN OUT SIZE OFFSET\n", argv[0]);
    return 1;
  }
  const long size = std::strtol(argv[3], nullptr, 10);
  const long offset = std::strtol(argv[4], nullptr, 10);
  if (size < 2048 || offset < 0 || offset + 2048 > size) {
    std::fprintf(stderr, "sector_layout: bad layout %ld/%ld\n", size, offset);
    return 1;
  }
  std::FILE *in = std::fopen(argv[1], "rb");
  std::FILE *out = std::fopen(argv[2], "wb");
  if (!in || !out) {
    std::perror("sector_layout");
    return 1;
  }
  std::vector<unsigned char> sector(static_cast<size_t>(size));
  unsigned char data[2048];
  for (unsigned lba = 0;; lba++) {
    const size_t got = std::fread(data, 1, sizeof data, in);
    if (got == 0)
      break;
    std::memset(sector.data(), 0, sector.size());
    if (offset >= 16) {
      std::memset(sector.data() + 1, 0xFF, 10);
      const unsigned a = lba + 150;
      auto bcd = [](unsigned v) { return (unsigned char)(v / 10 * 16 + v % 10); };
      sector[12] = bcd(a / 75 / 60);
      sector[13] = bcd(a / 75 % 60);
      sector[14] = bcd(a % 75);
      sector[15] = offset == 16 ? 1 : 2;
      if (offset == 24)
        sector[18] = sector[22] = 0x08; // subheader: data, form 1
    }
    std::memcpy(sector.data() + offset, data, got);
    if (std::fwrite(sector.data(), 1, sector.size(), out) != sector.size()) {
      std::perror("sector_layout");
      return 1;
    }
  }
  if (std::ferror(in) || std::fclose(out) != 0) {
    std::perror("sector_layout");
    return 1;
  }
  std::fclose(in);
  return 0;
}

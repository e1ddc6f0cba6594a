// Every text the installer shows, in English and Portuguese.
#pragma once

#include "installer.h"

namespace texts {

// A folder or file whose name Qt's text cannot carry.
inline constexpr TextPair bad_name{"The name %1 is not valid UTF-8: the installer can't use it.",
                                   "O nome %1 não é UTF-8 válido: o instalador não pode usá-lo."};

// Image check.
inline constexpr TextPair file_not_opened{"The file can't be opened.", "O arquivo não pode ser aberto."};
inline constexpr TextPair not_disc_image{"This is not a disc image (ISO 9660).",
                                         "Isto não é uma imagem de disco (ISO 9660)."};
inline constexpr TextPair other_game{
    "This disc is another game or another region: the European (ZZEU-12345) or the Japanese "
    "(ZZJP-67890) release is needed.",
    "Este disco é de outro jogo ou outra região: é preciso a versão europeia (ZZEU-12345) ou a "
    "japonesa (ZZJP-67890)."};
inline constexpr TextPair other_build{
    "This disc's executable is another build (a modified or translated version, like the "
    "Brazilian fan translation): the port needs the original European or Japanese release.",
    "O executável deste disco é outro build (uma versão modificada ou traduzida, como a tradução "
    "brasileira de fãs): o port precisa da versão europeia ou japonesa original."};

// Copy and verdict.
inline constexpr TextPair cant_write{"Can't write into %1.", "Não foi possível gravar em %1."};
inline constexpr TextPair image_not_opened{"The image can't be opened.", "A imagem não pode ser aberta."};
inline constexpr TextPair no_room{"Not enough free space in %1 (%2 GB needed).",
                                  "Não há espaço livre suficiente em %1 (são precisos %2 GB)."};
inline constexpr TextPair source_is_partial{
    "The image is %1, the unfinished copy of an earlier installation: choose the original image.",
    "A imagem é %1, a cópia inacabada de uma instalação anterior: escolha a imagem original."};
inline constexpr TextPair copy_failed{"Copying the image failed (disk full?).",
                                      "A cópia da imagem falhou (disco cheio?)."};
inline constexpr TextPair dump_matches{"The whole image matches the known good dump (Redump).",
                                       "A imagem inteira confere com o dump de referência (Redump)."};
inline constexpr TextPair dump_differs{
    "The image differs from the known good dump (Redump), but its executable is the right one: "
    "if something goes wrong, try a clean dump.",
    "A imagem difere do dump de referência (Redump), mas o executável é o certo: se algo der "
    "errado, tente um dump limpo."};

// Font.
inline constexpr TextPair font_failed{
    "The font could not be downloaded (%1): the texts keep the disc's font.",
    "A fonte não pôde ser baixada (%1): os textos ficam com a fonte do disco."};
// The reason given when the connection closed before the whole body arrived.
inline constexpr TextPair font_cut_short{"the download ended early", "o download terminou antes do fim"};

// The reason given when TOVASK_FONT_URL is not an HTTPS address.
inline constexpr TextPair font_not_https{"TOVASK_FONT_URL is not an HTTPS address",
                                         "TOVASK_FONT_URL não é um endereço HTTPS"};

// Command-line install.
inline constexpr TextPair copying{"copying the image: %1%", "copiando a imagem: %1%"};
inline constexpr TextPair font_ready{"Font ready.", "Fonte pronta."};
inline constexpr TextPair ready{"Ready: run %1", "Pronto: rode %1"};

} // namespace texts

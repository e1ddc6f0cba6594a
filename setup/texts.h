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
// The two disc codes also stand in drop_subtitle, so a change to the accepted releases touches
// both texts, in both languages.
inline constexpr TextPair other_game{
    "This disc is another game or another region: the European (ZZEU-12345) or the Japanese "
    "(ZZJP-67890) release is needed.",
    "Este disco é de outro jogo ou outra região: é preciso a versão europeia (ZZEU-12345) ou a "
    "japonesa (ZZJP-67890)."};
// Unlike other_game, this one blames the executable and not the disc's title or region.
inline constexpr TextPair other_build{
    "This disc's executable is another build (a modified or translated version, like the "
    "Brazilian fan translation): the port needs the original European or Japanese release.",
    "O executável deste disco é outro build (uma versão modificada ou traduzida, como a tradução "
    "brasileira de fãs): o port precisa da versão europeia ou japonesa original."};
// The image is shorter than the size its volume descriptor gives.
inline constexpr TextPair image_incomplete{
    "This disc image is incomplete: it holds %1 of the %2 bytes of its volume (a cut or unfinished copy). "
    "Copy the whole disc again.",
    "Esta imagem de disco está incompleta: tem %1 dos %2 bytes do seu volume (uma cópia cortada ou "
    "inacabada). Copie o disco inteiro de novo."};

// Copy and verdict.
inline constexpr TextPair cant_write{"Can't write into %1.", "Não foi possível gravar em %1."};
// An image is checked when it is selected and copied only after Install, so the file may have gone
// in between.
inline constexpr TextPair image_not_opened{"The image can't be opened.", "A imagem não pode ser aberta."};
// %1 is the folder and %2 the size. QString::arg replaces the lowest-numbered marker first, so
// chained calls must give the folder before the size.
inline constexpr TextPair no_room{"Not enough free space in %1 (%2 GB needed).",
                                  "Não há espaço livre suficiente em %1 (são precisos %2 GB)."};
// The same where under a gigabyte is needed, which 0.0 GB would hide.
inline constexpr TextPair no_room_mb{"Not enough free space in %1 (%2 MB needed).",
                                     "Não há espaço livre suficiente em %1 (são precisos %2 MB)."};
inline constexpr TextPair source_is_partial{
    "The image is %1, the unfinished copy of an earlier installation: choose the original image.",
    "A imagem é %1, a cópia inacabada de uma instalação anterior: escolha a imagem original."};
inline constexpr TextPair copy_failed{"Copying the image failed (disk full?).",
                                      "A cópia da imagem falhou (disco cheio?)."};
// The window was closed during the copy: the old image stays.
inline constexpr TextPair copy_stopped{"The copy was stopped: the image already installed stays.",
                                       "A cópia foi interrompida: a imagem já instalada continua."};
// finish_install treats a verdict as a note: it goes into the detail line, joined to a font note
// by one space, so the text has to be a full sentence.
inline constexpr TextPair dump_matches{"The whole image matches the known good dump (Redump).",
                                       "A imagem inteira confere com o dump de referência (Redump)."};
// A differing dump does not undo the installation, so the text advises and does not refuse.
inline constexpr TextPair dump_differs{
    "The image differs from the known good dump (Redump), but its executable is the right one: "
    "if something goes wrong, try a clean dump.",
    "A imagem difere do dump de referência (Redump), mas o executável é o certo: se algo der "
    "errado, tente um dump limpo."};

// Font.
inline constexpr TextPair font_failed{"The font could not be downloaded (%1): the texts keep the disc's font.",
                                      "A fonte não pôde ser baixada (%1): os textos ficam com a fonte do disco."};
// The reason given when the connection closed before the whole body arrived.
inline constexpr TextPair font_cut_short{"the download ended early", "o download terminou antes do fim"};
// The reasons given when the server sends more than a font, or too slowly.
inline constexpr TextPair font_too_large{"the file is larger than %1 MB", "o arquivo tem mais de %1 MB"};
// This reason goes inside the brackets of font_failed, so it starts in lower case and has no full
// stop: "could not be downloaded (it took more than 30 s)" if the limit were 30.
inline constexpr TextPair font_too_slow{"it took more than %1 s", "levou mais de %1 s"};

// The reason given when TOVASK_FONT_URL is not an HTTPS address.
inline constexpr TextPair font_not_https{"TOVASK_FONT_URL is not an HTTPS address",
                                         "TOVASK_FONT_URL não é um endereço HTTPS"};

// Command-line install.
inline constexpr TextPair copying{"copying the image: %1%", "copiando a imagem: %1%"};
inline constexpr TextPair font_ready{"Font ready.", "Fonte pronta."};
inline constexpr TextPair ready{"Ready: run %1", "Pronto: rode %1"};

// Window.
inline constexpr char window_title[] = "Arvendel: The Vorhune — PC Port";
// make_card adds the number and turns the title into capitals, so it stays in normal case here:
// "Your disc" is shown as "1   YOUR DISC".
inline constexpr TextPair your_disc{"Your disc", "Seu disco"};
inline constexpr TextPair options{"Options", "Opções"};
// Visible only until an image is shown: show_selected then puts the file name in its place, at
// start too if a disc is already installed.
inline constexpr TextPair drop_title{"Drop your ISO here, or click to choose it",
                                     "Arraste a sua ISO para cá, ou clique para escolher"};
// Gives way to the image's folder in show_selected.
inline constexpr TextPair drop_subtitle{
    "Arvendel: The Vorhune, European (ZZEU-12345) or Japanese (ZZJP-67890) release, .iso",
    "Arvendel: The Vorhune, versão europeia (ZZEU-12345) ou japonesa (ZZJP-67890), .iso"};
// The size is fixed text, not measured, so another font file means editing it in both languages,
// with a decimal point in English and a comma in Portuguese.
inline constexpr TextPair font_box{"HD font for the texts (M PLUS Rounded 1c, free license, ~3.5 MB download)",
                                   "Fonte HD nos textos (M PLUS Rounded 1c, licença livre, download de ~3,5 MB)"};
// The box's state is saved as 1 or 0 after a successful copy, so clearing it writes a setting too.
inline constexpr TextPair widescreen_box{"Widescreen 16:9 (F2 switches in the game)",
                                         "Widescreen 16:9 (F2 troca no jogo)"};
// With the box cleared, write_shortcut is not called at all.
inline constexpr TextPair shortcut_box{"Shortcut to the game", "Atalho para o jogo"};
inline constexpr TextPair close_button{"Close", "Fechar"};
inline constexpr TextPair install_button{"Install", "Instalar"};
// select_image chooses between this label and install_button, so the wording changes at a
// selection and not when an installation ends.
inline constexpr TextPair install_again_button{"Install again", "Instalar de novo"};
inline constexpr TextPair play_button{"Play", "Jogar"};
// The marks are UTF-8 bytes that set_status decodes; their two trailing spaces are what separates
// the mark from the message.
inline constexpr char mark_ok[] = "✓  ";
inline constexpr char mark_bad[] = "✕  ";
// Only the window's constructor shows this, when it finds a disc already installed. Install is
// still disabled then, as no new image has been chosen.
inline constexpr TextPair installed_at_start{
    "Installed: press Play. To use another image, drop it above and install again.",
    "Instalado: aperte Jogar. Para usar outra imagem, solte-a acima e instale de novo."};
// Shown after a successful installation, and again when a missing game program returns while a
// disc is installed.
inline constexpr TextPair installed{"Installed: press Play.", "Instalado: aperte Jogar."};
// The counterpart of `installed` for a game program that returns while no disc is installed.
inline constexpr TextPair game_back{"The game is back: choose your disc image.",
                                    "O jogo voltou: escolha a imagem do seu disco."};
// %1 receives the bare file name, "tovask", and not its full path.
inline constexpr TextPair game_missing{
    "The game itself (%1) is missing from this folder, so it can't start: extract the whole "
    "download again into a folder of your own.",
    "O próprio jogo (%1) não está nesta pasta, então ele não pode abrir: extraia todo o download "
    "de novo numa pasta sua."};
inline constexpr TextPair choose_image{"Choose your disc image to begin.",
                                       "Escolha a imagem do seu disco para começar."};
// Used only while nothing is installed; otherwise a good image leaves the detail line as it was.
inline constexpr TextPair ready_to_install{"Ready to install.", "Pronto para instalar."};
// Stands in until the first progress report brings copying_percent.
inline constexpr TextPair copying_image{"Copying the image…", "Copiando a imagem…"};
// Only "%1" is a marker and the last "%" is literal, so 42 gives "42%".
inline constexpr TextPair copying_percent{"Copying the image…  %1%", "Copiando a imagem…  %1%"};
inline constexpr TextPair downloading_font{"Downloading the font…", "Baixando a fonte…"};
inline constexpr TextPair dialog_caption{"Disc image", "Imagem do disco"};
// Qt splits the filters at ";;" and matches files by the patterns in brackets, so a translation
// may change the words but not these parts.
inline constexpr TextPair dialog_filter{"Disc images (*.iso);;All files (*)",
                                        "Imagens de disco (*.iso);;Todos os arquivos (*)"};
// Here %1 is the program's full path, unlike in game_missing.
inline constexpr TextPair game_not_started{"The game could not be started (%1).", "O jogo não pôde ser aberto (%1)."};
// The screenshot aid could not save its picture.
inline constexpr TextPair picture_not_saved{"The picture %1 could not be saved.", "A captura %1 não pôde ser salva."};

// Banner.
inline constexpr TextPair version_line{"Setup  ·  version %1", "Instalador  ·  versão %1"};
inline constexpr char version[] = "v0.2.9";

}  // namespace texts

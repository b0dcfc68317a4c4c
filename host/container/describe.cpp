/*
 * Puts the facts recorded about a picture into English, without reading the file again.
 * DescribeConversion tells how the picture reached its final form and leans on DescribeOrigin when
 * a DIB was rewritten. DescribeWarnings gathers the doubtful points, wording each guess through
 * DescribeGuess. The pieces are joined into longer sentences, so their articles, commas and
 * brackets have to fit together.
 */
#include "host/container/describe.h"

#include "host/pictures/dib_shape.h"

namespace vexclip::host {
namespace {

// "1 plane of 8 bits".
std::string DeviceKind(const DibOrigin &origin) {
    return std::to_string(origin.planes) + (origin.planes == 1 ? " plane of " : " planes of ") +
           std::to_string(origin.bitsPerPixel) + (origin.bitsPerPixel == 1 ? " bit" : " bits");
}

// `what` must be a clause that reads on after the semicolon, without a full stop, because " (a
// guess)" is put behind it.
std::string Unkept(const DibOrigin &origin, const std::string &what) {
    return "a device bitmap of " + DeviceKind(origin) + " is of no kind Windows 3.x kept; " + what +
           " (a guess)";
}

// There is no default label: a value without a case falls through to the empty string, which
// DescribeWarnings would still add as a sentence. A new Guess therefore needs its case here.
std::string DescribeGuess(Guess guess, const DibOrigin &origin) {
    switch (guess) {
    case Guess::PlanesAsColourBits:
        return Unkept(origin,
                      "plane k taken as bit k of an index into the 16 standard Windows colours");
    case Guess::FourBitsAsStandardColours:
        return Unkept(origin,
                      "each 4-bit value taken as an index into the 16 standard Windows colours");
    case Guess::ColoursFromPalette:
        return "an 8-bit device bitmap holds indices into the display's palette; took the " +
               std::to_string(origin.paletteColours) + " colours of the CF_PALETTE entry for them";
    // The count is also the first index without a colour: 16 colours serve indices 0 to 15, and
    // the sentence says "indices from 16 on".
    case Guess::IndicesPastPalette:
        return "indices from " + std::to_string(origin.paletteColours) +
               " on are past the CF_PALETTE's colours; taken as black";
    case Guess::StandardColoursOf256:
        return "an 8-bit device bitmap without a CF_PALETTE entry: took the 16 standard Windows "
               "colours at indices 0-7 and 248-255, as a 256-colour display keeps them, and "
               "black for every other index (a guess)";
    case Guess::SixteenBitsAs565:
        return Unkept(origin, "taken as 5-6-5 red, green, blue");
    case Guess::TwentyFourBitsAsBgr:
        return Unkept(origin, "taken as blue, green, red");
    case Guess::RunLengthUnended:
        return "its run-length codes end without the end-of-bitmap code";
    }
    return "";
}

}  // namespace

std::string DescribeOrigin(const DibOrigin &origin) {
    // These two kinds are settled before the DIB wording below, which speaks of header size, masks
    // and colour table.
    if (origin.deviceBitmap) return "device bitmap, " + DeviceKind(origin);
    if (origin.png) return "PNG entry";
    const std::string bits = std::to_string(origin.bitsPerPixel) + "-bit ";
    // Compression 1 and 2 are the run-length kinds. They return here, so none of the notes below
    // is given for them.
    if (origin.compression == 1 || origin.compression == 2)
        return bits + CompressionName(origin.compression) + " DIB";
    std::string text = bits + (origin.compression == 3 ? "bit-field " : "") + "DIB";
    // Collected first, so that the brackets appear only when there is something to put in them.
    std::vector<std::string> notes;
    // 40 bytes is the plain BITMAPINFOHEADER; only another size is worth a note.
    if (origin.headerSize != 40)
        notes.push_back(std::to_string(origin.headerSize) + "-byte header");
    if (origin.compression == 3) {
        notes.push_back("masks " + HexText(origin.redMask) + " " + HexText(origin.greenMask) + " " +
                        HexText(origin.blueMask));
    }
    if (origin.alphaMask != 0) notes.push_back("alpha mask " + HexText(origin.alphaMask));
    if (origin.topDown) notes.push_back("top-down");
    if (origin.colourTable)
        notes.push_back("colour table of " + std::to_string(*origin.colourTable));
    // The first note opens the bracket and later ones follow a comma: a top-down 32-bit bit-field
    // DIB gives "32-bit bit-field DIB (masks FF0000 FF00 FF, top-down)".
    for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : ", ") + notes[i];
    if (!notes.empty()) text += ")";
    if (origin.alphaAllZero) text += "; every alpha value 0, taken as opaque";
    return text;
}

// The order of the tests matters: a drawn metafile is named as such even if `rewritten` is set
// too, and the route is looked at only when the picture was neither drawn nor rewritten.
std::string DescribeConversion(const PictureFacts &picture) {
    if (picture.metafile) {
        return std::string("drawn as a ") +
               (picture.alpha ? "32-bit CF_DIB with alpha" : "24-bit CF_DIB") + " from a " +
               (picture.metafile->format == kCfEnhMetafile ? "CF_ENHMETAFILE" : "CF_METAFILEPICT") +
               " (" + DescribeMetafile(*picture.metafile) + ")";
    }
    if (picture.rewritten) {
        // Kept in a variable because its first words choose the article: "from an 8-bit DIB", but
        // "from a device bitmap, 1 plane of 8 bits", where the 8 comes later.
        const std::string from = DescribeOrigin(picture.origin);
        return std::string(picture.bitsPerPixel == 8 ? "rewritten as an " : "rewritten as a ") +
               std::to_string(picture.bitsPerPixel) + "-bit CF_DIB" +
               (picture.alpha ? " with alpha" : "") +
               (from.rfind("8-bit", 0) == 0 ? " from an " : " from a ") + from;
    }
    switch (picture.route) {
    case PictureRoute::None:
        return "";
    case PictureRoute::Text:
        return "drawn by the module from the text";
    case PictureRoute::DisplayText:
        return "drawn by the module from the text, named CF_TEXT for it";
    case PictureRoute::MadeText:
        return "drawn by the module from a CF_TEXT made from it in " +
               DescribeCodePage(picture.codePages.pages.ansi, picture.codePages);
    // Any other route that was not rewritten, such as a CF_DIB the module can read itself.
    default:
        return "passed to the module as it is";
    }
}

std::vector<std::string> DescribeWarnings(const PictureFacts &picture,
                                          const ClipDirectory &directory) {
    std::vector<std::string> sentences;
    for (const Guess guess : picture.guesses)
        sentences.push_back(DescribeGuess(guess, picture.origin));
    if (!picture.fallback.empty()) sentences.push_back(picture.fallback);
    if (picture.metafile) {
        for (const std::string &warning : picture.metafile->warnings) sentences.push_back(warning);
    }
    for (const std::size_t index : picture.passedOver) {
        // at() throws for an index outside the list, so `directory` must be the one the picture
        // was chosen from.
        const ClipEntry &entry = directory.entries.at(index);
        sentences.push_back("entry " + std::to_string(index) + " (" + entry.displayName() +
                            "): " + BlockPastTheEnd(entry, directory.fileSize) + "; passed over");
    }
    const FileCodePages &pages = picture.codePages;
    // Other sources of the code pages add no sentence.
    if (pages.source == FileCodePages::Source::UnknownLocale) {
        sentences.push_back("the CF_LOCALE names no code page that is known; its text is read in " +
                            std::to_string(pages.pages.ansi) + " and " +
                            std::to_string(pages.pages.oem));
    }
    // The count decides three things in the sentence: the noun, the verb before "none" and the
    // verb before "drawn".
    if (const std::size_t n = picture.unmappedCharacters; n != 0) {
        sentences.push_back(
            std::to_string(n) +
            (n == 1 ? " character of the text has" : " characters of the text have") +
            " none in code page " + std::to_string(pages.pages.ansi) +
            (n == 1 ? " and is" : " and are") + " drawn as '?'");
    }
    return sentences;
}

}  // namespace vexclip::host

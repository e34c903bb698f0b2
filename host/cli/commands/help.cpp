/*
 * Keeps the table of flic's subcommands and builds the help texts that come from it. FindCommand
 * looks a name up in that table, OverviewHelp makes one row of the command list from each entry,
 * and UsageHint and CommandHelp both start with the usage text that UsageLine lays out for one
 * entry. One entry thus feeds the lookup, the list and the command's own help, so a new command
 * needs no second registration here. Nothing in these functions prints or runs a command: they
 * hand back a string, a reference or a pointer, and the caller decides what to do with it.
 */
#include "host/cli/commands/commands.h"

namespace cli {

// The table is a function-local static: it is built on the first call, which C++ makes safe when
// several threads arrive at once, and later calls only hand out the same vector. Since the vector
// is const, its elements never move, so a reference or pointer to an entry stays good until static
// objects are destroyed at program exit. Being built on demand, it can also be used while other
// files' static objects are still being set up.
const std::vector<Command>& Commands() {
    // Entries are positional: name, synopsis, summary, details, then the Run function. The first
    // four are all text, so two of them swapped would still compile and show only in the help.
    // Names must differ, as the lookup stops at the first match, and have at most ten characters
    // to stay clear of the summary in the command list. Adjacent literals are joined with nothing
    // between them, so every line of details needs its own \n, the last one too. Some details hold
    // percent signs (%04d in extract), so they must be printed as plain data, never as a printf
    // format.
    static const std::vector<Command> commands = {
        {"info", "FILE... [--json] [--frames] [-o OUT] [--force]", "describe FLIC animations",
         "Prints the kind (FLI or FLC), size, frame count, delay per frame, bits per\n"
         "pixel and postage stamp of each file, to standard output or to OUT (which\n"
         "replaces only a text file, unless --force). Every page is read: a file\n"
         "that is truncated or damaged is told so, with where, in the words every\n"
         "command uses, and makes the exit status 1. --json prints the same as a\n"
         "JSON array of objects with the keys file, kind, width, height, frames,\n"
         "complete_frames, truncated, damage (null for a whole file), delay_ms,\n"
         "bits_per_pixel and stamp ({\"width\", \"height\"}, null\n"
         "or \"unknown\"), or file and error for a file that could not be described;\n"
         "bytes of a file name that are not UTF-8 appear as \\xHH. The stamp is\n"
         "unknown for files that cannot be opened for writing, which reading it needs.\n"
         "A file that another flic is changing is read once the change is done, and\n"
         "flic runs that would change it wait while it is read; one that another\n"
         "program changed while it was read is read again.\n"
         "--frames lists every frame as the file stores it: its offset and size, its\n"
         "chunks (type and size), the palette entries it changes, and whether it is\n"
         "held (changes nothing, so the picture before is shown again); the ring\n"
         "frame after the last leads back to the first. In JSON it is the key\n"
         "frame_list: objects with frame, kind (frame, ring or prefix), offset, size,\n"
         "chunks ({\"type\", \"size\"}), palette_changes and held.\n"
         "\n"
         "examples:\n"
         "  flic info intro.flc\n"
         "  flic info --frames walk.flc\n"
         "  flic info --json *.flc *.fli -o list.json\n",
         RunInfo},
        {"extract",
         "FILE... [-o PATTERN] [--pages LIST] [--transparent INDEX] [--crop X,Y,W,H]\n"
         "[--resize WxH] [--salvage] [--force]",
         "write pages as palette PNG files",
         "Writes every page, or the pages listed, as 8-bit PNG files that keep the\n"
         "page's palette. PATTERN holds one %d or %04d for the page number, and the\n"
         "folders it names are made when missing; without\n"
         "-o the files are named FILE without its extension followed by -%04d.png,\n"
         "and files of those names are never replaced; -o replaces only PNG files;\n"
         "--force replaces any. -o - writes a single page to standard output. A page\n"
         "that cannot be read fails the command and nothing is written; --salvage\n"
         "writes the pages before it, says where the damage starts and exits with\n"
         "status 1. Damage that no page read meets is told, and the pages written.\n"
         "Files are named by page number, whatever the order\n"
         "of LIST. --transparent INDEX makes the pixels of that palette index\n"
         "transparent in the PNG files (create says which index transparent pixels\n"
         "took). --crop and --resize shape each page as it is written.\n"
         "\n"
         "examples:\n"
         "  flic extract intro.flc                      # intro-0001.png, intro-0002.png, ...\n"
         "  flic extract *.flc                          # each file's pages after its name\n"
         "  flic extract sprite.flc --transparent 255 --resize 64x64\n"
         "  flic extract intro.flc -o frames/%03d.png --pages 1-10,15  # makes frames/\n"
         "  flic extract intro.flc --pages -1 -o - | display\n",
         RunExtract},
        {"create",
         "SOURCE... -o OUT.flc [--pages LIST] [--colors N] [--dither|--no-dither]\n"
         "[--crop X,Y,W,H] [--resize WxH] [--stamp] [--delay MS] [--exact-timing]\n"
         "[--force]",
         "make an animation from images and animations",
         "Makes a new FLC animation: the first image is page 1, every further one is\n"
         "appended. Sources are PNG (palette or truecolour), GIF (every frame of an\n"
         "animated GIF, as a viewer shows it) or FLIC files (every page, or the pages\n"
         "of --pages LIST in its order, with their palettes and delay); - reads one\n"
         "from standard input.\n"
         "Palette PNG files keep their palettes; all truecolour pictures share one\n"
         "palette, of their own colours when they have at most 256 together, else of\n"
         "256 chosen over all of them, with dithering. Images of another size than\n"
         "the first are scaled to it. --stamp stores a postage stamp made from the\n"
         "first image; --delay sets the delay per frame in milliseconds, 0 to 655350,\n"
         "the longest a GIF frame holds (by default the GIF frames' delays, kept as\n"
         "from-gif keeps them, --exact-timing as there, or 0). OUT must be named .flc\n"
         "and, if it exists, be a FLIC file, unless --force.\n"
         "--colors N gives every picture, palette ones too, one palette of at most N\n"
         "colours (2 to 256); --no-dither maps colours to the nearest without\n"
         "libimagequant's dithering. Fully transparent pixels all take one palette\n"
         "index of their own (black), which the tool names: extract --transparent\n"
         "INDEX gives it back as transparency. --crop X,Y,W,H cuts each picture to\n"
         "that rectangle, --resize WxH scales it (and sets the animation's size).\n"
         "\n"
         "examples:\n"
         "  flic create walk-*.png -o walk.flc --delay 80 --stamp\n"
         "  flic create sprites-*.png -o sprites.flc --colors 32 --resize 64x64\n"
         "  flic create title.png clip.gif -o mix.flc\n",
         RunCreate},
        {"cat", "FILE... -o OUT.flc [--pages LIST] [--delay MS] [--stamp] [--force]",
         "join animations into one",
         "Makes a new FLC animation of the pages of the FLIC files one after the\n"
         "other (of each the pages of LIST, in its order), as create makes one of\n"
         "them: pages of another size than the first are scaled to it, pages keep\n"
         "their palettes, and files of different delays keep their timing. It takes\n"
         "the options of create. When every file has a postage stamp, all of one\n"
         "size, the new file has one of that size (--stamp makes one of the usual\n"
         "size).\n"
         "\n"
         "examples:\n"
         "  flic cat intro.flc walk.flc outro.fli -o all.flc\n"
         "  flic cat walk.flc walk.flc --pages 1-8 -o twice.flc\n",
         RunCat},
        {"append",
         "FILE SOURCE... [--pages LIST] [--colors N] [--dither|--no-dither]\n"
         "[--crop X,Y,W,H]",
         "add pages at the end",
         "Adds the images (every frame of a GIF, every page of a FLIC file or those of\n"
         "--pages LIST) as new last pages of an FLC file; --colors, --no-dither and\n"
         "--crop work as with create.\n"
         "\n"
         "examples:\n"
         "  flic append walk.flc last.png\n"
         "  flic append walk.flc walk.flc.bak --pages 8-1\n",
         RunAppend},
        {"insert", "FILE SOURCE... --page N [--stamp] [--pages LIST] [append's options]",
         "add pages in front of page N",
         "Puts the images (as append takes them) in front of page N, which moves on;\n"
         "N may be one past the last page. A new page 1 takes the postage stamp with\n"
         "it: --stamp makes a new one from the image, otherwise the file has none.\n"
         "\n"
         "examples:\n"
         "  flic insert walk.flc extra.png --page 3\n"
         "  flic insert walk.flc title.png --page 1 --stamp\n",
         RunInsert},
        {"replace", "FILE SOURCE... --page N [--stamp] [--pages LIST] [append's options]",
         "store images in place of pages",
         "Stores the images in place of page N and the pages after it, one page per\n"
         "image (as append takes them); the number of pages stays. Replacing page 1\n"
         "replaces the postage stamp too: --stamp makes a new one from the image,\n"
         "otherwise the file has none.\n"
         "\n"
         "example:\n"
         "  flic replace walk.flc fixed.png --page 12\n",
         RunReplace},
        {"delete", "FILE... --pages LIST", "remove pages",
         "Removes the pages listed from each file. Removing page 1 removes the\n"
         "postage stamp with it.\n"
         "\n"
         "examples:\n"
         "  flic delete walk.flc --pages 4\n"
         "  flic delete walk.flc --pages 1-3,-1\n",
         RunDelete},
        {"optimize",
         "FILE... [-o OUT.flc] [--pages LIST] [--crop X,Y,W,H] [--resize WxH]\n"
         "[--salvage] [--force] [-O3]",
         "rewrite an FLI or FLC file as a compact FLC file",
         "Reads every page (or the pages listed) through the module and writes them\n"
         "again as an FLC file whose pages are coded as differences, with the same\n"
         "delay and, if the file had one, a postage stamp. Without -o an FLC file is\n"
         "rewritten in place and an FLI file becomes an FLC file named after it\n"
         "(which replaces nothing): this is how FLI files become FLC files that flic\n"
         "can edit. A whole FLC file the rewrite would make larger is kept as it was;\n"
         "a damaged one (frames or the ring frame missing) is repaired all the same.\n"
         "--salvage writes the pages before a damaged one, as extract does.\n"
         "LIST gives the pages in any order, with repeats (3,1,2 or 10-1); --crop and\n"
         "--resize shape every page.\n"
         "\n"
         "examples:\n"
         "  flic optimize edited.flc\n"
         "  flic optimize *.flc\n"
         "  flic optimize intro.fli -o intro.flc\n",
         RunOptimize},
        {"set-delay", "MS FILE...", "change the delay per frame",
         "Sets the delay per frame of each FLC file to MS milliseconds, 0 to 655350\n"
         "(FLC files store up to 4294967295, a GIF frame holds at most 655350); FILE\n"
         "MS, the delay last, is the same for one file.\n"
         "\n"
         "examples:\n"
         "  flic set-delay 80 walk.flc\n"
         "  flic set-delay 80 *.flc\n",
         RunSetDelay},
        {"stamp", "FILE... [-o OUT.png] [--force]", "write the postage stamp as PNG",
         "Writes the postage stamp of the file as a PNG with its 216-colour palette\n"
         "(without -o to FILE without its extension followed by -stamp.png, which is\n"
         "never replaced; -o replaces only a PNG file, --force any; -o - writes to\n"
         "standard output).\n"
         "\n"
         "example:\n"
         "  flic stamp walk.flc -o walk-stamp.png\n",
         RunStamp},
        {"to-gif",
         "FILE... [-o OUT.gif] [--pages LIST] [--crop X,Y,W,H] [--resize WxH]\n"
         "[--loopcount N] [--transparent INDEX] [--salvage] [--force] [-O3]",
         "convert an animation to an animated GIF",
         "Writes every page, or the pages listed, as an animated GIF. Each frame is the\n"
         "smallest coding of the rectangle that changed, with unchanged pixels made\n"
         "transparent where that codes smaller; frames draw from one colour table of\n"
         "the colours used, the most used first, and carry a table of their own only\n"
         "where the palette changed to colours it lacks. A page that shows nothing\n"
         "new adds its time to the frame before (FLC files hold a longer frame as\n"
         "repeated pages), so a GIF made into an FLC file comes back with its frames\n"
         "and delays; frames shorter than 20 ms, which browsers show as 100 ms, take\n"
         "the pages after them until they last 20 ms (with a note). --loopcount N\n"
         "plays the animation N times (0, the default, for ever). --transparent INDEX\n"
         "shows the pixels of palette index INDEX as transparent. A delay longer than\n"
         "a GIF frame holds (655350 ms) is shown for that long, with a note. Without\n"
         "-o the GIF is named after FILE and never replaces a file; -o replaces only a\n"
         "GIF file, --force any; -o - writes to standard output. --salvage writes the\n"
         "pages before a damaged one, as extract does.\n"
         "LIST gives the pages in any order, with repeats (3,1,2 or 10-1); --crop and\n"
         "--resize shape every frame.\n"
         "\n"
         "examples:\n"
         "  flic to-gif intro.fli -o intro.gif\n"
         "  flic to-gif *.flc                         # a.flc to a.gif, b.flc to b.gif, ...\n"
         "  flic to-gif walk.flc --pages 1-8,7-2 -o bounce.gif\n"
         "  flic to-gif intro.fli --pages 1-20 -o - > start.gif\n"
         "  flic to-gif sprite.flc --transparent 0 --loopcount 1 -o sprite.gif\n",
         RunToGif},
        {"to-webp",
         "FILE... [-o OUT.webp] [--pages LIST] [--crop X,Y,W,H] [--resize WxH]\n"
         "[--loopcount N] [--quality Q] [--salvage] [--force]",
         "convert an animation to an animated WebP",
         "Writes every page, or the pages listed, as an animated WebP file with\n"
         "libwebp's animation encoder, lossless unless --quality Q (0 to 100) asks\n"
         "for lossy coding. Frames are timed as to-gif times them, to the\n"
         "millisecond; frames of no delay are shown for 100 ms. --loopcount N plays\n"
         "the animation N times (0, the default, for ever). Without -o the file is\n"
         "named after FILE and never replaces a file; -o replaces only a WebP file,\n"
         "--force any; -o - writes to standard output. --pages, --crop, --resize and\n"
         "--salvage work as for to-gif.\n"
         "\n"
         "examples:\n"
         "  flic to-webp intro.fli -o intro.webp\n"
         "  flic to-webp intro.fli --quality 80 --loopcount 3 -o small.webp\n",
         RunToWebp},
        {"from-gif",
         "IN.gif... [-o OUT.flc] [--stamp] [--delay MS] [--exact-timing] [--force]\n"
         "[create's options]",
         "convert an animated GIF",
         "Makes an FLC animation of every frame of the GIF, as a viewer shows them.\n"
         "FLC files have one delay: when the frames' delays differ, it is the one\n"
         "that shows every frame within 10 ms of its delay (GIF delays come in 10 ms\n"
         "steps) in the fewest frames, longer frames held for as many frames as\n"
         "they take; a GIF of 70 and 80 ms frames gets 75 ms and one frame each.\n"
         "--exact-timing keeps every delay exactly instead (the largest delay that\n"
         "divides them all); --delay MS gives all frames one delay (0 to 655350).\n"
         "Without -o the animation is named after IN and replaces no file unless\n"
         "--force.\n"
         "\n"
         "example:\n"
         "  flic from-gif spinner.gif -o spinner.flc --stamp\n",
         RunFromGif},
        {"thumbnail", "-s SIZE FILE OUT.png", "write a preview for file managers",
         "Writes a PNG preview of the animation whose longer side is SIZE pixels (128\n"
         "by default; a smaller animation keeps its size): the postage stamp when it\n"
         "is at least that large, else page 1, scaled down in colour. Only the first\n"
         "frame is read. OUT may be an empty or PNG file, which is replaced. This is\n"
         "the freedesktop thumbnailer's command line, as the installed flic.thumbnailer\n"
         "entry gives it.\n"
         "\n"
         "example:\n"
         "  flic thumbnail -s 256 intro.flc intro-preview.png\n",
         RunThumbnail},
        {"demo", "[DIR] [--force]", "draw, write, edit and check an example animation",
         "Draws a 32-frame animation in memory, writes it as an FLC file with a\n"
         "postage stamp, inserts, replaces and deletes a page, reads every page back\n"
         "and checks it, and writes the pages as PNG files and the animation as GIF\n"
         "into DIR (flic-demo by default). Files of DIR with those names are kept,\n"
         "and the demo refused, unless --force.\n"
         "\n"
         "example:\n"
         "  flic demo /tmp/flic-demo\n",
         RunDemo},
    };
    // Returned by reference, which is what lets FindCommand give out pointers into the table. A
    // caller that stores the result by value gets a vector of its own, whose entries have other
    // addresses.
    return commands;
}

// Finds the entry for a subcommand by its exact name, or gives null when there is none. Case
// counts and a shortened name is not completed: "info" is found, while "Info" and "inf" are not.
// The gifsicle spellings that the overview text mentions, such as --info and -I, are not entries
// either and give null here. The pointer belongs to the table, so the caller must not free it.
const Command* FindCommand(const std::string& name) {
    // A scan from the front is enough for a table of sixteen entries looked up by hand-typed
    // names, and it leaves the entries free to stand in the order the help shows them, which is
    // not alphabetical.
    for (const Command& command : Commands()) {
        // The loop variable must stay a reference. With a copy in its place, this would return the
        // address of an object that ends with the loop pass, and the caller would read freed stack
        // memory.
        if (name == command.name) return &command;
    }
    // Reached for a misspelt name and for an empty one alike, as no entry has an empty name.
    // Callers have to test for null before they touch the entry.
    return nullptr;
}

// Builds the text about the whole program: a fixed head, one row for each table entry, then fixed
// notes on page lists, shared options, exit status and the replacing of files. Only the rows in
// the middle follow the table. The notes and examples name commands such as to-gif, optimize and
// create in plain prose, so renaming a command means changing them by hand, along with the details
// of other entries that refer to it.
std::string OverviewHelp() {
    // The head ends with the "commands:" line and its line break, so the first row added by the
    // loop starts on a line of its own without a blank line between.
    std::string text =
        "usage: flic COMMAND ARGUMENTS...\n"
        "\n"
        "Reads, writes and edits FLIC animations (FLI and FLC) through the FLIC\n"
        "filter module.\n"
        "\n"
        "commands:\n";
    // Rows come out in table order, so moving an entry in the table moves it in this list as well.
    for (const Command& command : Commands()) {
        std::string name = command.name;
        // Pads the name to eleven characters after an indent of two, so that every summary starts
        // after thirteen characters. "info" has 4 characters and gets 11 - 4 = 7 spaces;
        // "set-delay" and "thumbnail", the longest names now, have 9 and get 2. A name of eleven
        // characters would run straight into its summary. One of twelve would be worse: size() is
        // unsigned, so 11 - 12 wraps round to a huge count and the string constructor throws
        // std::length_error instead of returning any help. A longer name therefore needs a larger
        // width here first.
        text += "  " + name + std::string(11 - name.size(), ' ') + command.summary + "\n";
    }
    // The leading line break closes the command list with a blank line. Limits and defaults quoted
    // in these notes, like the 178956970 pixels of --max-pixels, are typed into the text and not
    // taken from a constant, so they have to be kept in step with the code that applies them. The
    // same goes for the 655350 ms in the details of create, set-delay, to-gif and from-gif.
    text +=
        "\n"
        "Inputs are arguments, - for standard input; the output is -o FILE. Page\n"
        "lists are ranges from 1: 1-10,15; 5- runs to the last page; -1 is the last\n"
        "page, -2 the one before. Where pages become an animation (to-gif, optimize,\n"
        "the pages of FLIC sources) they come in the order given, repeats and all:\n"
        "3,1,2 or 10-1. Commands that change or convert one file take several, each\n"
        "on its own: a file that fails is told and the others are still done.\n"
        "--max-pixels N, with any command, sets the most pixels one picture may have\n"
        "(178956970 by default); -q or --quiet leaves out notes, reports and\n"
        "progress. The exit status is 0 on success, 1 on failure (of any file) and 2\n"
        "for a command line that makes no sense.\n"
        "\n"
        "gifsicle's spellings work where they mean the same: flic --info FILE or\n"
        "-I FILE for info; -O3 with optimize and to-gif, which always write the\n"
        "smallest file they can; and frame selections counted from 0, #0-9 for\n"
        "pages 1 to 10, as a page list or as arguments (flic to-gif a.flc '#0-9').\n"
        "\n"
        "An existing file is replaced only by an output of its own kind named with\n"
        "-o, or with --force; -o -, or any name of the file standard output already\n"
        "goes to, writes there without truncating it. Editors change only whole\n"
        "files and hold them locked against other programs until done; a change cut\n"
        "short by a crash is rolled back by the next command that opens the file.\n"
        "\n"
        "flic COMMAND --help tells more about one command; flic --version prints the\n"
        "version.\n"
        "\n"
        "examples:\n"
        "  flic info intro.flc\n"
        "  flic create walk-*.png -o walk.flc --delay 80 --stamp\n"
        "  flic to-gif walk.flc -o walk.gif\n";
    return text;
}

namespace {

// "usage: flic NAME SYNOPSIS", a long synopsis going on under its first word.
std::string UsageLine(const Command& command) {
    // The first operand is made a std::string so that each + joins text; two character pointers
    // could not be added. The space at the end belongs to the prefix, because its length is also
    // the indent of the lines that follow.
    std::string start = std::string("usage: flic ") + command.name + " ";
    // A copy, as start must keep its length while line grows: the indent is measured from start
    // each time a line break is met.
    std::string line = start;
    // Runs up to the terminating zero, so the synopsis has to be a real string and not null. An
    // empty one is harmless and leaves just the prefix.
    for (const char* c = command.synopsis; *c != '\0'; ++c) {
        line += *c;
        // The line break itself has been added just above, so these spaces open the new line and
        // the next character lands under the start of the synopsis. For extract the prefix "usage:
        // flic extract " has 12 + 7 + 1 = 20 characters, so its second and third lines are
        // indented by 20. Synopses therefore carry bare \n breaks with no spaces after them;
        // spaces written there would be added to the indent. Counting characters gives the right
        // column because command names are plain ASCII.
        if (*c == '\n') line += std::string(start.size(), ' ');
    }
    // The closing line break is added here, so a synopsis must not end with one: that would leave
    // a line of nothing but spaces below the usage.
    return line + "\n";
}

}  // namespace

// The short form of a command's help: the usage lines and a pointer to the full text, without the
// details. For delete it reads "usage: flic delete FILE... --pages LIST" and, on the next line,
// "(flic delete --help tells more)". It ends with a line break, so it can be printed as it is
// after another message.
std::string UsageHint(const Command& command) {
    return UsageLine(command) + "(flic " + command.name + " --help tells more)\n";
}

// The full help of one command. The usage lines come from the same helper as in UsageHint, so the
// short and the long form cannot disagree about the synopsis.
std::string CommandHelp(const Command& command) {
    // UsageLine already ends its last line, so the extra line break makes the blank line between
    // usage and details. Nothing is added after the details, which bring their own final line
    // break; an entry without one would leave the terminal's prompt on the last line of its help.
    return UsageLine(command) + "\n" + command.details;
}

}  // namespace cli
